#ifndef ZV_CORE_DEFAULT_VAL_H
#define ZV_CORE_DEFAULT_VAL_H

namespace zv {

// The value a new container element starts with: 0.
void default_val(double& value);
void default_val(float& value);
void default_val(int& value);

}  // namespace zv

#endif
