#ifndef ZV_GLVIEW_SCENE_GRAPH_H
#define ZV_GLVIEW_SCENE_GRAPH_H

#include "zv_glview/List.h"
#include "zv_glview/hyperVector.h"

// Scales the times VWRtime reports (1.0).
extern double VWRtimeConstant;

// Seconds of GLUT elapsed time since start (or the last reset). Display thread only.
class VWRtime {
 public:
  VWRtime();
  double get();
  // Returns get(), then restarts from a second reading of the clock.
  double reset();

  double start;
  double now;
};

// Translate, scale, then rotate `angle` degrees about `rotation_axis`.
class transNode {
 public:
  transNode();
  void push();
  void pop();

  hyperVector translation;
  hyperVector scale;
  hyperVector rotation_axis;
  float angle;
};

// A node of the scene graph; releases its GL display list (unless -1) when deleted.
class VWRsceneNode {
 public:
  VWRsceneNode();
  virtual ~VWRsceneNode();
  virtual void draw();
  virtual void drawNormals(float length);

  int display_list;
};

// A group: its transform around its children, which it owns.
class VWRseparator : public VWRsceneNode {
 public:
  VWRseparator();
  ~VWRseparator() override;
  void draw() override;

  transNode node;
  List<VWRsceneNode*> children;
};

#endif
