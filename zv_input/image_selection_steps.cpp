/*
 * Thins a batch by position: both steps hand it to one helper that walks it in strides of two and
 * clones what it meets. The incoming batch is only read, and neither step takes settings from the
 * configuration.
 */
#include "zv_input/image_selection_steps.h"

namespace zv {
namespace {

// Clones of the images at positions first, first + 2, first + 4, ...
std::vector<IplImage*>* every_second(const std::vector<IplImage*>& batch, std::size_t first) {
  // Half the size plus one is enough for either start: 5 images give 3, matching positions 0, 2
  // and 4.
  batch_builder out(batch.size() / 2 + 1);
  for (std::size_t k = first; k < batch.size(); k += 2) out.add(cvCloneImage(batch[k]));
  return out.release();
}

}  // namespace

odd_image_remover::odd_image_remover() {}
odd_image_remover::odd_image_remover(configuration& cfg) : image_processing_step(cfg) { init(cfg); }
odd_image_remover::~odd_image_remover() {}
void odd_image_remover::init(configuration&) {}
std::vector<IplImage*>* odd_image_remover::process(std::vector<IplImage*>* batch) {
  return every_second(*batch, 0);
}

even_image_remover::even_image_remover() {}
even_image_remover::even_image_remover(configuration& cfg) : image_processing_step(cfg) {
  init(cfg);
}
even_image_remover::~even_image_remover() {}
void even_image_remover::init(configuration&) {}
std::vector<IplImage*>* even_image_remover::process(std::vector<IplImage*>* batch) {
  return every_second(*batch, 1);
}

}  // namespace zv
