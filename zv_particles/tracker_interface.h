#ifndef ZV_PARTICLES_TRACKER_INTERFACE_H
#define ZV_PARTICLES_TRACKER_INTERFACE_H

namespace zv {

class configuration;

// Something that follows a state vector from frame to frame. The owner calls
// init once, then per frame update (or refine, to weigh again at the same
// frame) and reads get_current_prediction. Every operation of the base does
// nothing; neither constructor reads the configuration (a derived tracker that
// wants it read calls its own init). Owners delete trackers through this
// interface.
//
// track_type chooses the configuration keys: 0 the value_ keys, 1 the object_
// keys; an implementation reports any other value itself.
class tracker_interface {
 public:
  tracker_interface() {}
  tracker_interface(configuration& cfg, int track_type);
  virtual ~tracker_interface();

  virtual void init(configuration& cfg, int track_type);
  // The tracker's own prediction (null here); valid until the next call that
  // changes it.
  virtual void* get_current_prediction();
  virtual void update(void* inputs);
  virtual void refine(void* inputs);
  // Shows the state and waits about ms milliseconds; always -1.
  virtual int draw(int ms);
};

}  // namespace zv

#endif
