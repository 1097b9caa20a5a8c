#ifndef ZV_GLVIEW_VWRIMPORTOBJECT_H
#define ZV_GLVIEW_VWRIMPORTOBJECT_H

#include <GL/gl.h>

#include "zv_glview/scene_graph.h"

// One material: colours of 3 floats, alpha, shininess, texture index (< 0: none).
struct sample_MATERIAL {
  float ambient[3];
  float diffuse[3];
  float specular[3];
  float emission[3];
  float alpha;
  float phExp;
  int texture;
};

// One texture record: its GL texture name once created.
struct sample_TEXTURE {
  GLuint id;
};

// Draws an indexed triangle mesh whose tables the caller passes in: vertices and
// normals of 3 floats per vertex, texture coordinates of 2, faces of 9 ints
// (0-2 corner vertices, 6-8 their texture-coordinate indices), material runs as
// (material, face count) pairs. Every table operation comes in a fixed-row form
// and an arrays-of-row-pointers form. GL calls need the display thread's context.
class VWRimportObject {
 public:
  VWRimportObject(int vertices, int texcoords, int faces);
  virtual ~VWRimportObject();
  VWRimportObject(const VWRimportObject&) = delete;
  VWRimportObject& operator=(const VWRimportObject&) = delete;

  void initialiseTexture(sample_TEXTURE* t, bool);
  void SelectMaterial(int m, const sample_MATERIAL* materials, const sample_TEXTURE* textures);

  void calcNormals(const int (*faces)[9], const float (*vertices)[3], float (*normals)[3]);
  void calcNormals(int** faces, float** vertices, float** normals);
  void draw(sample_TEXTURE* textures, const int (*faces)[9], const int (*runs)[2], const sample_MATERIAL* materials,
            const float (*normals)[3], const float (*texcoords)[2], const float (*vertices)[3]);
  void draw(sample_TEXTURE* textures, int** faces, const int (*runs)[2], const sample_MATERIAL* materials,
            float** normals, float** texcoords, float** vertices);
  void drawNormals(const int (*faces)[9], const float (*vertices)[3], const float (*normals)[3], float length);
  void drawNormals(int** faces, float** vertices, float** normals, float length);
  int Gen3DObjectList(sample_TEXTURE* textures, const int (*faces)[9], const int (*runs)[2],
                      const sample_MATERIAL* materials, float (*normals)[3], const float (*texcoords)[2],
                      const float (*vertices)[3]);
  int Gen3DObjectList(sample_TEXTURE* textures, int** faces, const int (*runs)[2], const sample_MATERIAL* materials,
                      float** normals, float** texcoords, float** vertices);

  int num_vertices;
  int num_texcoords;
  int num_faces;
  int* vertex_face_count;
  bool texture_pending;
  bool blend;
  bool wireframe;
  GLenum blend_dst_factor;

 private:
  template <typename F, typename V, typename N>
  void calc_normals_rows(F faces, V vertices, N normals);
  template <typename F, typename N, typename T, typename V>
  void draw_faces(sample_TEXTURE* textures, F faces, const int (*runs)[2], const sample_MATERIAL* materials,
                  N normals, T texcoords, V vertices);
  template <typename F, typename V, typename N>
  void draw_normal_rows(F faces, V vertices, N normals, float length);
};

// A mesh that owns its tables (one material, one run, one texture record) and
// is a scene node; the window's intro logo is one.
class VWRtextureObject : public VWRimportObject, public VWRsceneNode {
 public:
  VWRtextureObject(int vertices, int texcoords, int faces);
  ~VWRtextureObject() override;

  // Copies every table in (faces: 9 ints each), then initialises the texture
  // record and computes the normals.
  void loadModel(const int run[2], const sample_TEXTURE& texture, const sample_MATERIAL& material,
                 const float (*vertices)[3], const int (*faces)[9], const float (*texcoords)[2]);
  void draw() override;
  void drawNormals(float length) override;
  void calcNormals();
  // One intro step: fade by 0.96 and push each face's first corner along its normal.
  void explode();

  float** vertices;
  float** normals;
  int** faces;
  float** texcoords;
  int run[1][2];
  sample_MATERIAL material;
  sample_TEXTURE texture;
  transNode node;
  bool use_display_list;
};

#endif
