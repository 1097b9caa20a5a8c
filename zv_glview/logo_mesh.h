#ifndef ZV_GLVIEW_LOGO_MESH_H
#define ZV_GLVIEW_LOGO_MESH_H

#include <vector>

#include "zv_glview/VWRimportObject.h"

// The intro logo, made in code: a disc (a fan round a centre vertex) with a
// rim band below it, 865 segments round: 1731 vertices, 2595 faces, one
// material, one run over all faces.
struct logo_mesh {
  static constexpr int kSegments = 865;
  static constexpr int kVertices = 2 * kSegments + 1;
  static constexpr int kFaces = 3 * kSegments;

  logo_mesh();

  std::vector<float> vertices;  // kVertices x 3
  std::vector<int> faces;       // kFaces x 9
  int run[2];
  sample_MATERIAL material;
  sample_TEXTURE texture;

  const float (*vertex_rows() const)[3] { return reinterpret_cast<const float(*)[3]>(vertices.data()); }
  const int (*face_rows() const)[9] { return reinterpret_cast<const int(*)[9]>(faces.data()); }
};

#endif
