/*
 * Overloads that write zero into the caller's variable through the reference.
 */
#include "zv_core/default_val.h"

namespace zv {

void default_val(double& value) { value = 0.0; }
void default_val(float& value) { value = 0.0f; }
void default_val(int& value) { value = 0; }

}  // namespace zv
