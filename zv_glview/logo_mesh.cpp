#include "zv_glview/logo_mesh.h"

#include <cmath>

logo_mesh::logo_mesh() : vertices(kVertices * 3), faces(kFaces * 9, 0), run{0, kFaces}, material{}, texture{} {
  const double two_pi = 6.283185307179586;
  // Vertex 0 is the centre of the disc, 1..n the top ring, n+1..2n the rim below.
  vertices[0] = vertices[1] = 0.0f;
  vertices[2] = 0.1f;
  for (int i = 0; i < kSegments; ++i) {
    const double t = two_pi * i / kSegments;
    // A slight wave on the rim so that the lit faces show the turn.
    const double radius = 0.5 + 0.03 * std::cos(12.0 * t);
    float* top = &vertices[3 * (1 + i)];
    float* rim = &vertices[3 * (1 + kSegments + i)];
    top[0] = rim[0] = static_cast<float>(radius * std::cos(t));
    top[1] = rim[1] = static_cast<float>(radius * std::sin(t));
    top[2] = 0.1f;
    rim[2] = -0.1f;
  }
  for (int i = 0; i < kSegments; ++i) {
    const int j = (i + 1) % kSegments;
    const int top_i = 1 + i, top_j = 1 + j, rim_i = 1 + kSegments + i, rim_j = 1 + kSegments + j;
    int* fan = &faces[9 * i];
    fan[0] = 0, fan[1] = top_i, fan[2] = top_j;
    int* band_a = &faces[9 * (kSegments + 2 * i)];
    band_a[0] = top_i, band_a[1] = rim_i, band_a[2] = rim_j;
    int* band_b = &faces[9 * (kSegments + 2 * i + 1)];
    band_b[0] = top_i, band_b[1] = rim_j, band_b[2] = top_j;
  }
  const float blue[3] = {0.1f, 0.3f, 0.8f};
  for (int k = 0; k < 3; ++k) {
    material.ambient[k] = blue[k] * 0.3f;
    material.diffuse[k] = blue[k];
    material.specular[k] = 0.8f;
    material.emission[k] = 0.0f;
  }
  material.alpha = 1.0f;
  material.phExp = 40.0f;
  material.texture = -1;
}
