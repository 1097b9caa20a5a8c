#include "zv_modes/Scene_flow_viewer_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_input/loading_functions.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace zv {

Scene_flow_viewer_system::Scene_flow_viewer_system(configuration& cfg) { init(cfg); }

Scene_flow_viewer_system::~Scene_flow_viewer_system() {
  std::cout << "~Scene_flow_viewer_system() : destructor finished" << std::endl;
}

void Scene_flow_viewer_system::init(configuration& cfg) {
  cfg.get_copy("sf_gt_loc", flow_location);
  Particle_filter_hacked::init(cfg, 0);
  std::cout << "SF viewer system initialisation complete" << std::endl;
}

void Scene_flow_viewer_system::run() {
  try {
    std::cout << "SF viewer system running" << std::endl;
    std::ifstream in;
    open_file(in, flow_location, std::ios::in);
    in >> std::ws;
    if (in.eof())
      ZV_RAISE("Scene_flow_viewer_system::run() : error loading gt file (empty?)  at  \"" << flow_location << "\"");
    if (cameras.empty())
      ZV_RAISE("Scene_flow_viewer_system::run() : no cameras were loaded from config file, be sure to import the "
               "config file that the sequence was created with");
    int frame = 0;
    do {
      // switch_particles exchanges the buffers: the next one is fetched anew.
      std::vector<std::vector<float>>& slots = *next_particles;
      std::printf("Scene_flow_viewer_system::run() : viewing frame %i\n", frame);
      std::fflush(stdout);
      int count = 0;
      try {
        slots.at(0).clear();
        for (;;) {
          std::vector<float>& slot = slots.at(static_cast<size_t>(count));
          in >> slot;
          // A flow is six values; anything else cannot be drawn as one and ends
          // the frame as an unreadable line would.
          if (slot.size() != 6) {
            slot.clear();
            break;
          }
          ++count;
          slots.at(static_cast<size_t>(count)).clear();
        }
      } catch (const std::exception&) {
        // The separator word, the end of the file or a full buffer: the flows
        // read so far make the frame.
      }
      // A value that is no number fails the stream before its end; a failed
      // stream reads nothing more and would never reach the end either.
      if (in.fail() && !in.eof())
        ZV_RAISE("Scene_flow_viewer_system::run() : the flow file \""
                 << flow_location << "\" holds a value that is not a number in frame " << frame << ", after "
                 << count << " flows");
      std::cout << count << " flows read from file" << std::endl;
      if (count != 0) {
        switch_particles(count);
        draw(500);
      }
      in >> std::ws;
      ++frame;
    } while (!in.eof());
    std::cout << "SF viewer system returning" << std::endl;
  }
  ZV_CATCH_ADD_CONTEXT("Scene_flow_viewer_system::run() : replaying the flow file \"" << flow_location << "\"")
}

}  // namespace zv
