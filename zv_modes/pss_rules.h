#ifndef ZV_MODES_PSS_RULES_H
#define ZV_MODES_PSS_RULES_H

// The rules of one paper-scissors-stone round, apart from the window and the
// camera: class numbers 0 stone, 1 paper, 2 scissors.

#include <array>
#include <functional>

namespace zv {

// Votes per class of one round's captures.
using pss_votes = std::array<int, 3>;

// The class with the most votes, the lower class on equal counts.
int pss_leading_class(const pss_votes& votes);

// The player's class by the tie rule: the leader; while class 0 leads level with
// class 1, or the leader (other than 2) is level with class 2 (counted after the
// first tie's vote), print "Breaking tie", call `take_vote` (which counts into
// `votes`) and decide again. After `max_extra_votes` such votes in one round the
// leader as it stands is taken: captures that never classify would otherwise
// keep every count at 0 for ever.
int pss_player_class(pss_votes& votes, const std::function<void()>& take_vote, int max_extra_votes = 30);

// 0 a draw, 1 the player wins, -1 the computer wins (paper beats stone,
// scissors beat paper, stone beats scissors). Both classes must lie in 0..2.
int pss_outcome(int computer, int player);

// "Draw", "You Win" or "You Lose" for an outcome.
const char* pss_result_text(int outcome);

}  // namespace zv

#endif
