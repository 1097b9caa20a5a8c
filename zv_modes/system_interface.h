#ifndef ZV_MODES_SYSTEM_INTERFACE_H
#define ZV_MODES_SYSTEM_INTERFACE_H

// The base of every run mode. It owns the four parts of the recognition
// pipeline; the recognition modes build them through `init`, the scene-flow
// modes fill only what they use.

namespace zv {

class classifier;
class configuration;
class feature_extractor;
class image_processor;
class object_extractor;

class system_interface {
 public:
  // All four parts null.
  system_interface();
  // Runs after the derived mode's destructor: prints its two progress lines
  // around deleting the extractor, processor, feature extractor and classifier,
  // in that order.
  virtual ~system_interface();

  // The parts are owned: a copy would delete them twice.
  system_interface(const system_interface&) = delete;
  system_interface& operator=(const system_interface&) = delete;

  // Builds the pipeline from the configuration, one progress line per part.
  // A factory's error passes through; the parts built before it stay owned. A
  // part built by an earlier call is deleted before it is replaced.
  virtual void init(configuration& cfg);
  // Overridden by every mode; the base only says it was called.
  virtual void run();

  object_extractor* extractor;  // owned, may be null
  image_processor* processor;   // owned, may be null
  feature_extractor* features;  // owned, may be null
  classifier* learner;          // owned, may be null
  // Set by a run() that reported a missing part and returned without doing its
  // work: it raised nothing, yet the run failed. The dispatcher clears it
  // before run() and reads it after.
  bool run_refused;
};

// Runs `mode`'s run(): the body of one thread of the batch evaluation. A null
// mode raises exception_l.
void threaded_system_run(system_interface* mode);

}  // namespace zv

#endif
