/*
 * Times the intro, applies transforms and draws the tree of nodes. A group pushes its matrix,
 * draws its children in list order and pops, so nested transforms combine and the matrix stack
 * ends as it began. Deleting a group deletes the nodes below it.
 */
#include "zv_glview/scene_graph.h"

#include <GL/freeglut.h>

double VWRtimeConstant = 1.0;

namespace {
double elapsed_seconds() { return glutGet(GLUT_ELAPSED_TIME) / 1000.0; }
}  // namespace

VWRtime::VWRtime() : start(elapsed_seconds()), now(start) {}

double VWRtime::get() {
  now = elapsed_seconds();
  return (now - start) * VWRtimeConstant;
}

double VWRtime::reset() {
  double taken = get();
  start = elapsed_seconds();
  return taken;
}

transNode::transNode() : translation(3), scale(1.0f, 1.0f, 1.0f), rotation_axis(3), angle(0.0f) {}

void transNode::push() {
  glPushMatrix();
  // Each call multiplies on the right, so a vertex is rotated first, then scaled, then moved.
  glTranslatef(translation[0], translation[1], translation[2]);
  glScalef(scale[0], scale[1], scale[2]);
  glRotatef(angle, rotation_axis[0], rotation_axis[1], rotation_axis[2]);
}

void transNode::pop() { glPopMatrix(); }

VWRsceneNode::VWRsceneNode() : display_list(-1) {}

VWRsceneNode::~VWRsceneNode() {
  if (display_list != -1) glDeleteLists(static_cast<GLuint>(display_list), 1);
}

void VWRsceneNode::draw() {}
void VWRsceneNode::drawNormals(float) {}

VWRseparator::VWRseparator() = default;

VWRseparator::~VWRseparator() {
  while (children.count > 0) {
    // remove() takes the item under the cursor, so the cursor is set first.
    children.current = children.sentinel->prev;
    delete children.remove();
  }
}

void VWRseparator::draw() {
  node.push();
  VWRsceneNode* child = children.count ? children.first() : nullptr;
  for (int i = 0; i < children.count; ++i, child = children.next()) child->draw();
  node.pop();
}
