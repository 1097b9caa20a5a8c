/*
 * Computes vertex normals for triangle meshes and draws the meshes through fixed-function OpenGL,
 * directly or as a display list. The first class keeps counts and drawing state and works on
 * arrays its callers pass, as fixed-width rows or as tables of row pointers; both forms go through
 * the same templates. Drawing walks the faces in runs and calls SelectMaterial at the start of
 * each, which leaves a primitive open for the vertices that follow. The second class owns pointer
 * tables filled by loadModel and hands them to the first. Texture set-up and drawing need a
 * current OpenGL context.
 */
#include "zv_glview/VWRimportObject.h"

#include <iostream>

#include "zv_glview/hyperVector.h"

VWRimportObject::VWRimportObject(int vertices, int texcoords, int faces)
    : num_vertices(vertices),
      num_texcoords(texcoords),
      num_faces(faces),
      vertex_face_count(new int[vertices > 0 ? vertices : 0]()),
      texture_pending(true),
      blend(false),
      wireframe(false),
      blend_dst_factor(GL_ONE_MINUS_SRC_ALPHA) {
  std::cout << "\nInitialising Object" << std::endl;
}

VWRimportObject::~VWRimportObject() { delete[] vertex_face_count; }

void VWRimportObject::initialiseTexture(sample_TEXTURE* t, bool) {
  std::cout << "Initialising Texture" << std::endl;
  // Without texture coordinates no texture name is made and t->id keeps its value. The pending
  // flag is cleared either way, so the draw calls do not come back here.
  if (num_texcoords > 0) {
    glGenTextures(1, &t->id);
    glBindTexture(GL_TEXTURE_2D, t->id);
  }
  texture_pending = false;
}

void VWRimportObject::SelectMaterial(int m, const sample_MATERIAL* materials, const sample_TEXTURE* textures) {
  const sample_MATERIAL& mat = materials[m];
  // Closes the primitive left open by the previous run, because glEnable, glBlendFunc and
  // glBindTexture are not accepted between glBegin and glEnd.
  glEnd();
  // The material's one alpha goes into all four colours, so changing that single number, as
  // explode does, fades the whole material when blending is on. With the default factors an alpha
  // of 0.25 mixes 0.25 of the new colour with 0.75 of what is already there.
  const float ambient[4] = {mat.ambient[0], mat.ambient[1], mat.ambient[2], mat.alpha};
  const float diffuse[4] = {mat.diffuse[0], mat.diffuse[1], mat.diffuse[2], mat.alpha};
  const float specular[4] = {mat.specular[0], mat.specular[1], mat.specular[2], mat.alpha};
  const float emission[4] = {mat.emission[0], mat.emission[1], mat.emission[2], mat.alpha};
  glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT, GL_EMISSION, emission);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, mat.phExp);
  if (blend) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, blend_dst_factor);
  } else {
    glDisable(GL_BLEND);
  }
  glEnd();
  // A negative index means no texture. Texturing has to be switched off explicitly, or the texture
  // of an earlier run would stay in effect.
  if (mat.texture < 0) {
    glDisable(GL_TEXTURE_2D);
  } else {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textures[mat.texture].id);
  }
  // Left open on purpose: draw_faces sends the vertices of the run next, and the following
  // SelectMaterial or the final glEnd closes it.
  glBegin(wireframe ? GL_LINE_LOOP : GL_TRIANGLES);
}

namespace {

// The unnormalised normal of the face with corners a, b, c: (a - c) x (b - c).
template <typename V>
hyperVector face_normal(const V& vertices, int a, int b, int c) {
  // For a = (1,0,0), b = (0,1,0), c = (0,0,0) the result is (0,0,1); swapping a and b turns it
  // round, so the corner order decides which way a face points. The length is twice the triangle's
  // area.
  hyperVector va(vertices[a][0], vertices[a][1], vertices[a][2]);
  hyperVector vb(vertices[b][0], vertices[b][1], vertices[b][2]);
  hyperVector vc(vertices[c][0], vertices[c][1], vertices[c][2]);
  return (va - vc).crossProduct(vb - vc);
}

}  // namespace

// Row access reads the same for fixed rows and row pointers, so one body serves both forms.
template <typename F, typename V, typename N>
void VWRimportObject::calc_normals_rows(F faces, V vertices, N normals) {
  // Clearing first lets the normals be computed repeatedly on the same arrays, as happens when
  // loadModel and later Gen3DObjectList both ask for them.
  for (int v = 0; v < num_vertices; ++v) {
    vertex_face_count[v] = 0;
    normals[v][0] = normals[v][1] = normals[v][2] = 0.0f;
  }
  for (int f = 0; f < num_faces; ++f) {
    const int a = faces[f][0], b = faces[f][1], c = faces[f][2];
    // The face normal is added unnormalised, so larger faces pull harder on a shared vertex:
    // (0,0,2) and (0,1,0) sum to (0,1,2), which scales to about (0, 0.45, 0.89).
    hyperVector n = face_normal(vertices, a, b, c);
    for (int corner : {a, b, c}) {
      for (int k = 0; k < 3; ++k) normals[corner][k] += n.data[k];
      ++vertex_face_count[corner];
    }
  }
  // A vertex no face uses keeps a zero normal (normalise leaves zero as zero).
  for (int v = 0; v < num_vertices; ++v) {
    hyperVector n(3, &normals[v][0]);
    n.normalise();
    for (int k = 0; k < 3; ++k) normals[v][k] = n.data[k];
  }
}

template <typename F, typename N, typename T, typename V>
void VWRimportObject::draw_faces(sample_TEXTURE* textures, F faces, const int (*runs)[2],
                                 const sample_MATERIAL* materials, N normals, T texcoords, V vertices) {
  int run = 0;
  int run_end = 0;
  for (int f = 0; f < num_faces; ++f) {
    // Each run is a material index and a face count. With runs {0,2} and {1,3}, face 0 selects
    // material 0 and moves run_end to 2, then face 2 selects material 1 and moves it to 5. The
    // counts must add up to num_faces, or runs is read past its end. Each must be at least 1,
    // since a count of 0 leaves run_end behind f and no later run is selected.
    if (f == run_end) {
      SelectMaterial(runs[run][0], materials, textures);
      run_end += runs[run][1];
      ++run;
    }
    for (int corner = 0; corner < 3; ++corner) {
      const int v = faces[f][corner];
      // The normal and texture coordinate only set current state, which glVertex3f picks up, so
      // the vertex has to come last.
      glNormal3f(normals[v][0], normals[v][1], normals[v][2]);
      if (num_texcoords > 0) {
        // Columns 0 to 2 of a face row index vertices and normals, columns 6 to 8 texture
        // coordinates: corner 1 reads column 7.
        const int t = faces[f][6 + corner];
        glTexCoord2f(texcoords[t][0], texcoords[t][1]);
      }
      glVertex3f(vertices[v][0], vertices[v][1], vertices[v][2]);
    }
  }
  glEnd();
}

template <typename F, typename V, typename N>
void VWRimportObject::draw_normal_rows(F faces, V vertices, N normals, float length) {
  glBegin(GL_LINES);
  // Lines are drawn per face corner, so a vertex shared by several faces gets the same line
  // several times. With unit normals, length is in model units.
  for (int f = 0; f < num_faces; ++f)
    for (int corner = 0; corner < 3; ++corner) {
      const int v = faces[f][corner];
      glVertex3f(vertices[v][0], vertices[v][1], vertices[v][2]);
      glVertex3f(vertices[v][0] + normals[v][0] * length, vertices[v][1] + normals[v][1] * length,
                 vertices[v][2] + normals[v][2] * length);
    }
  glEnd();
}

void VWRimportObject::calcNormals(const int (*faces)[9], const float (*vertices)[3], float (*normals)[3]) {
  calc_normals_rows(faces, vertices, normals);
}

void VWRimportObject::calcNormals(int** faces, float** vertices, float** normals) {
  calc_normals_rows(faces, vertices, normals);
}

void VWRimportObject::draw(sample_TEXTURE* textures, const int (*faces)[9], const int (*runs)[2],
                           const sample_MATERIAL* materials, const float (*normals)[3],
                           const float (*texcoords)[2], const float (*vertices)[3]) {
  if (texture_pending) initialiseTexture(textures, false);
  glBegin(GL_TRIANGLES);
  draw_faces(textures, faces, runs, materials, normals, texcoords, vertices);
}

void VWRimportObject::draw(sample_TEXTURE* textures, int** faces, const int (*runs)[2],
                           const sample_MATERIAL* materials, float** normals, float** texcoords,
                           float** vertices) {
  if (texture_pending) initialiseTexture(textures, false);
  draw_faces(textures, faces, runs, materials, normals, texcoords, vertices);
}

void VWRimportObject::drawNormals(const int (*faces)[9], const float (*vertices)[3], const float (*normals)[3],
                                  float length) {
  draw_normal_rows(faces, vertices, normals, length);
}

void VWRimportObject::drawNormals(int** faces, float** vertices, float** normals, float length) {
  draw_normal_rows(faces, vertices, normals, length);
}

int VWRimportObject::Gen3DObjectList(sample_TEXTURE* textures, const int (*faces)[9], const int (*runs)[2],
                                     const sample_MATERIAL* materials, float (*normals)[3],
                                     const float (*texcoords)[2], const float (*vertices)[3]) {
  std::cout << "Generating Object List" << std::endl;
  calcNormals(faces, vertices, normals);
  // The texture is set up before glNewList so that its bind is not recorded in the list, and so
  // that the id exists when SelectMaterial records it.
  if (texture_pending) initialiseTexture(textures, false);
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glBegin(GL_TRIANGLES);
  draw_faces(textures, faces, runs, materials, normals, texcoords, vertices);
  glEndList();
  return static_cast<int>(list);
}

int VWRimportObject::Gen3DObjectList(sample_TEXTURE* textures, int** faces, const int (*runs)[2],
                                     const sample_MATERIAL* materials, float** normals, float** texcoords,
                                     float** vertices) {
  std::cout << "Generating Object List" << std::endl;
  calcNormals(faces, vertices, normals);
  if (texture_pending) initialiseTexture(textures, false);
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  draw_faces(textures, faces, runs, materials, normals, texcoords, vertices);
  glEndList();
  return static_cast<int>(list);
}

namespace {

template <typename T>
T** new_rows(int rows, int width) {
  // A negative count gives an empty table, and the trailing () sets each row to zero. The table
  // must go back to delete_rows with the same row count.
  T** table = new T*[rows > 0 ? rows : 0];
  for (int r = 0; r < rows; ++r) table[r] = new T[width]();
  return table;
}

template <typename T>
void delete_rows(T** table, int rows) {
  for (int r = 0; r < rows; ++r) delete[] table[r];
  delete[] table;
}

}  // namespace

// The initial run covers all faces with material 0, so draw_faces selects a material once.
VWRtextureObject::VWRtextureObject(int vertices_, int texcoords_, int faces_)
    : VWRimportObject(vertices_, texcoords_, faces_),
      vertices(new_rows<float>(vertices_, 3)),
      normals(new_rows<float>(vertices_, 3)),
      faces(new_rows<int>(faces_, 9)),
      texcoords(new_rows<float>(texcoords_, 2)),
      run{{0, faces_}},
      material{},
      texture{},
      use_display_list(true) {}

VWRtextureObject::~VWRtextureObject() {
  std::cout << "here" << std::endl;
  delete_rows(vertices, num_vertices);
  delete_rows(normals, num_vertices);
  delete_rows(faces, num_faces);
  delete_rows(texcoords, num_texcoords);
  std::cout << "here deleted" << std::endl;
}

void VWRtextureObject::loadModel(const int run_[2], const sample_TEXTURE& texture_, const sample_MATERIAL& material_,
                                 const float (*vertices_)[3], const int (*faces_)[9], const float (*texcoords_)[2]) {
  // The arrays are copied, so the caller may release them afterwards; they must have at least the
  // sizes given to the constructor. draw passes a single material and a single texture, so the
  // run's material index must be 0 and the material's texture index 0 or negative.
  run[0][0] = run_[0];
  run[0][1] = run_[1];
  texture = texture_;
  material = material_;
  for (int v = 0; v < num_vertices; ++v)
    for (int k = 0; k < 3; ++k) vertices[v][k] = vertices_[v][k];
  for (int f = 0; f < num_faces; ++f)
    for (int k = 0; k < 9; ++k) faces[f][k] = faces_[f][k];
  for (int t = 0; t < num_texcoords; ++t)
    for (int k = 0; k < 2; ++k) texcoords[t][k] = texcoords_[t][k];
  // This follows the copy of the texture, which would otherwise overwrite the new id. The normals
  // come last because they need the vertices and faces in place.
  initialiseTexture(&texture, false);
  calcNormals();
}

void VWRtextureObject::draw() {
  node.push();
  if (use_display_list) {
    // The list is built on the first draw, when -1 marks it as missing, and reused after that. It
    // keeps the vertex, normal and material values it was recorded with, so later changes to those
    // arrays do not reach it.
    if (display_list == -1)
      display_list = Gen3DObjectList(&texture, faces, run, &material, normals, texcoords, vertices);
    glCallList(static_cast<GLuint>(display_list));
  } else {
    VWRimportObject::draw(&texture, faces, run, &material, normals, texcoords, vertices);
  }
  node.pop();
}

void VWRtextureObject::drawNormals(float length) {
  node.push();
  VWRimportObject::drawNormals(faces, vertices, normals, length);
  node.pop();
}

void VWRtextureObject::calcNormals() { VWRimportObject::calcNormals(faces, vertices, normals); }

void VWRtextureObject::explode() {
  // Each call keeps 96% of the alpha: 1 becomes 0.96, then 0.9216.
  material.alpha *= 0.96f;
  for (int f = 0; f < num_faces; ++f) {
    const int a = faces[f][0], b = faces[f][1], c = faces[f][2];
    hyperVector n = face_normal(vertices, a, b, c);
    n.normalise();
    n = n / 300.0f;
    // Only the first corner of a face moves, by 1/300 of a unit along the face normal. The change
    // is made in place, so later faces sharing that vertex compute their normal from its new
    // position, and a vertex that is first in several faces moves once for each.
    for (int k = 0; k < 3; ++k) vertices[a][k] += n.data[k];
  }
}
