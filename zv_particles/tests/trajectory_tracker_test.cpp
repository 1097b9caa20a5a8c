/*
 * Exercises the tracker that assigns each frame's measurements to tracks: pairing, slot layout,
 * reading of the dynamics, text round trip, index checks and label swaps. Expected rows are
 * indexed by frame and then by track, and an empty state stands for a track that got no
 * measurement in that frame. State carries over between the calls of one test, so its statements
 * depend on their order. Error cases spell out the message text, so rewording an exception has to
 * be matched here.
 */
#include "zv_particles/Trajectory_tracker.h"

#include "zv_core/configuration.h"
#include "zv_core/tests/test_support.h"

#include <sstream>

using zv::Trajectory_tracker;
using states = std::vector<std::vector<double>>;

namespace {

// A tracker of `dims`-value states with zero dynamics (prediction = last state).
struct tracked {
  // The threshold is assigned after init(), so the argument wins over a value that init() may have
  // set.
  explicit tracked(int dims, double threshold = 1000.0) {
    cfg.set_param("value_hypothesis_dimensions", std::to_string(dims));
    std::string zeros;
    // For dims = 2 this builds "0|0|0|0"; the first value gets no bar in front, hence the test on
    // i.
    for (int i = 0; i < dims * dims; ++i) zeros += i ? "|0" : "0";
    cfg.set_param("value_dynamics_matrix", zeros);
    t.init(cfg);
    t.threshold = threshold;
  }
  zv::configuration cfg;
  Trajectory_tracker t;
};

// Splitting on whitespace lets the text form be compared token by token, whatever blanks or line
// breaks separate the tokens.
std::vector<std::string> tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string tok; in >> tok;) out.push_back(tok);
  return out;
}

}  // namespace

TEST(TrajectoryTracker, PairsMutualNearestNeighboursOverPasses) {
  // The result has one entry per measurement (first argument): the index of the prediction (second
  // argument) it was paired with, or -1. So {1, 0} gives measurement 0 to prediction 1.
  Trajectory_tracker t;
  // T(P0,M0)=2, T(P0,M1)=5, T(P1,M0)=1, T(P1,M1)=4: P1 takes M0 first, P0 gets
  // M1 in the second pass.
  EXPECT_EQ(t.assign_labels({{2}, {5}}, {{0}, {1}}), (std::vector<int>{1, 0}));
  // Ties go to the lowest index, on both sides.
  EXPECT_EQ(t.assign_labels({{1}, {-1}}, {{0}}), (std::vector<int>{0, -1}));
  EXPECT_EQ(t.assign_labels({{0}}, {{1}, {-1}}), (std::vector<int>{0}));
  // A pair at exactly the threshold is not made.
  t.threshold = 2.0;
  EXPECT_EQ(t.assign_labels({{2}}, {{0}}), (std::vector<int>{-1}));
  EXPECT_EQ(t.assign_labels({{1.999}}, {{0}}), (std::vector<int>{0}));
  // No measurements give an empty result, while no predictions leave the measurement at -1.
  EXPECT_EQ(t.assign_labels({}, {{0}}), (std::vector<int>{}));
  EXPECT_EQ(t.assign_labels({{0}}, {}), (std::vector<int>{-1}));
}

TEST(TrajectoryTracker, UpdatesKeepTrackIdsAndSlots) {
  tracked k(2, 3.0);
  Trajectory_tracker& t = k.t;
  t.update(states{{0, 0}, {10, 10}});
  EXPECT_EQ(t.num_tracks(), 2u);
  // The first and third measurements differ by 0.5 in one value from tracks 1 and 0. {20, 20} is
  // 10 away from track 1 in each value, beyond the threshold of 3, so it opens slot 2.
  t.update(states{{10.5, 10}, {20, 20}, {0.5, 0}});  // two pair, one new track after them
  ASSERT_EQ(t.num_frames(), 2u);
  EXPECT_EQ(t.trajectories[1], (states{{0.5, 0}, {10.5, 10}, {20, 20}}));
  t.update(states{{0.5, 0.5}});  // tracks 1 and 2 missed
  EXPECT_EQ(t.trajectories[2], (states{{0.5, 0.5}, {}, {}}));
  // Missed tracks have no prediction: later updates go on and pair only what
  // has a state.
  EXPECT_EQ(t.predict_states(), (states{{0.5, 0.5}, {}, {}}));
  // {10.5, 10} is exactly where track 1 was in frame 1, yet it opens track 3, because track 1 had
  // no state in the latest frame.
  t.update(states{{10.5, 10}, {0.5, 0.5}});
  EXPECT_EQ(t.trajectories[3], (states{{0.5, 0.5}, {}, {}, {10.5, 10}}));
  // An empty frame still adds a row. After it no track has a state, so {1, 1} below opens track 4
  // although track 0 was last at {0.5, 0.5}.
  t.update(states{});
  EXPECT_EQ(t.trajectories[4], (states{{}, {}, {}, {}}));
  t.update(states{{1, 1}});
  EXPECT_EQ(t.num_tracks(), 5u);
  // One entry per frame comes back, six here, with empty states for the frames before track 3
  // existed as well as for those that missed it.
  EXPECT_EQ(t.get_trajectory(3), (states{{}, {}, {}, {10.5, 10}, {}, {}}));

  std::vector<double> a{3, 3};
  std::vector<std::vector<double>*> pointers{&a, nullptr};
  // The null entry makes the whole call fail: the count stays at 6, so the valid first measurement
  // is not stored as a partial frame.
  EXPECT_RAISES(t.update(&pointers), "Trajectory_tracker::update() : measurement 1 is a null pointer");
  EXPECT_EQ(t.num_frames(), 6u);
  pointers.pop_back();
  t.update(&pointers);
  EXPECT_EQ(t.num_frames(), 7u);
}

TEST(TrajectoryTracker, InitReadsTheDynamics) {
  zv::configuration cfg;
  cfg.set_param("value_hypothesis_dimensions", "2");
  Trajectory_tracker t;
  EXPECT_RAISES(t.init(cfg), "value_dynamics_matrix not specified in config file");
  // The same tracker is set up again after its failed init(), which therefore must not leave it
  // unusable.
  cfg.set_param("value_dynamics_matrix", "0|1|0|0");
  cfg.set_param("trajectory_threshold", "5");
  t.init(cfg);
  EXPECT_EQ(t.threshold, 5.0);
  EXPECT_EQ(t.state_dims(), 2);
  t.update(states{{1, 2}});
  // The matrix is read row by row, so I + D has the rows {1, 1} and {0, 1}, and the row vector {1,
  // 2} gives {1, 1 + 2}. A transposed matrix would give {3, 2}.
  EXPECT_EQ(t.predict_states(), (states{{1, 3}}));  // s (I + D), no time step

  zv::configuration short_cfg;
  short_cfg.set_param("value_hypothesis_dimensions", "2");
  short_cfg.set_param("value_dynamics_matrix", "0|0|0");
  Trajectory_tracker u;
  EXPECT_RAISES(u.init(short_cfg),
                "matrix::operator=(std::vector<> : Unable to unflatten a vector of 3 elements into a 2 by 2 matrix.");
  zv::configuration bare;
  try {
    u.init(bare);
    FAIL();
  } catch (const zv::exception_l& e) {
    // rfind() with position 0 succeeds only at the start of the text, so this is a test of the
    // prefix.
    EXPECT_EQ(std::string(e.what()).rfind("zv_particles/Trajectory_tracker(", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("\nvoid zv::Trajectory_tracker::init(zv::configuration&)\n"),
              std::string::npos);
  }
}

TEST(TrajectoryTracker, TextFormTokenForTokenAndWholeOrNothingReading) {
  Trajectory_tracker t;
  // The empty state in frame 1 makes the round trip cover a missed track too.
  t.trajectories = {{{1, 2}}, {{1.5, 2}, {}}};
  std::ostringstream out;
  out << t;
  EXPECT_EQ(tokens(out.str()),
            tokens("Size: 2 { Size: 1 { Size: 2 { 1 2 } } Size: 2 { Size: 2 { 1.5 2 } Size: 0 { } } }"));
  EXPECT_EQ(out.str().front(), ' ');
  EXPECT_EQ(out.str().back(), ' ');

  Trajectory_tracker back;
  std::istringstream in(out.str());
  in >> back;
  EXPECT_EQ(back.trajectories, t.trajectories);
  EXPECT_EQ(back.num_tracks(), 2u);

  // Appending warns; a cut-off text raises and changes nothing.
  testing::internal::CaptureStderr();
  std::istringstream again(out.str());
  again >> back;
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Currently reading onto a vector with 2 previous entries"),
            std::string::npos);
  EXPECT_EQ(back.num_frames(), 4u);
  const std::string text = out.str();
  // Each cut loses the end of the text, and the count of 4 after each failure shows that frames
  // read before the break are not kept.
  for (size_t cut : {text.size() / 3, text.size() / 2, text.size() - 3}) {
    std::istringstream truncated(text.substr(0, cut));
    EXPECT_THROW(truncated >> back, zv::exception_l) << "cut at " << cut;
    EXPECT_EQ(back.num_frames(), 4u);
  }
}

TEST(TrajectoryTracker, LookupsAndLabelSwitchesTestEveryIndex) {
  Trajectory_tracker t;
  EXPECT_EQ(t.num_tracks(), 0u);
  EXPECT_RAISES(t.get_trajectory(0),
                "Trajectory_tracker::get_trajectory() : trajectory for object 0 requested, but only 0 objects have "
                "been tracked.");
  // Object 0 holds f and object 1 holds f + 0.5, so frame 2, object 1, parameter 0 is 2.5.
  for (int f = 0; f < 5; ++f) t.trajectories.push_back({{f + 0.0}, {f + 0.5}});
  const Trajectory_tracker& c = t;
  EXPECT_EQ(c.lookup(2, 1, 0), 2.5);
  t.lookup(2, 1, 0) = 9;
  EXPECT_EQ(c.lookup(2, 1, 0), 9);
  EXPECT_RAISES(c.lookup(5, 0, 0), "Trajectory_tracker::lookup() : requested frame 5 was outside trajectory of length 5");
  EXPECT_RAISES(t.lookup(1, 2, 0),
                "Trajectory_tracker::lookup() : requested object 2 at frame 1 was higher than number of objects 2");
  EXPECT_RAISES(c.lookup(1, 0, 1),
                "Trajectory_tracker::lookup() : requested parameter 1 of object 0 at frame 1 was larger than state "
                "dims: 1");
  try {
    c.lookup(-1, 0, 0);
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "\nconst double zv::Trajectory_tracker::lookup(const int&, const int&, const int&) const\n"),
              std::string::npos)
        << e.what();
  }

  // The swap runs from frame 2 to the last frame: frame 1 keeps its order, while frame 4 turns
  // from {4}, {4.5} into {4.5}, {4}.
  t.switch_labels(2, 0, 1);
  EXPECT_EQ(t.trajectories[1], (states{{1}, {1.5}}));
  EXPECT_EQ(t.trajectories[2], (states{{9}, {2}}));
  EXPECT_EQ(t.trajectories[4], (states{{4.5}, {4}}));
  EXPECT_RAISES(t.switch_labels(5, 0, 1),
                "Trajectory_tracker::switch_labels() : frame passed was 5 but traj tracker only has 5 frames  of "
                "trajectory stored.");
  EXPECT_RAISES(t.switch_labels(0, 0, 2),
                "Trajectory_tracker::switch_labels() : object id 2 was passed but frame 0 of trajectory only has 2 "
                "objects.");
  t.clear();
  EXPECT_EQ(t.num_frames(), 0u);
  EXPECT_TRUE(t.predict_states().empty());
}
