/*
 * Decides a round from three vote counts: the leader is found, ties are broken by asking the
 * caller for more votes, and the two classes are compared by their difference modulo 3.
 */
#include "zv_modes/pss_rules.h"

#include "zv_core/exception_l.h"

#include <iostream>

namespace zv {

int pss_leading_class(const pss_votes& votes) {
  int best = 0;
  for (int c = 1; c < 3; ++c)
    if (votes[c] > votes[best]) best = c;
  return best;
}

int pss_player_class(pss_votes& votes, const std::function<void()>& take_vote, int max_extra_votes) {
  int extra = 0;
  for (;;) {
    const int w = pss_leading_class(votes);
    bool voted = false;
    if (w == 0 && votes[1] == votes[0]) {
      if (extra >= max_extra_votes) return w;
      std::cout << "Breaking tie" << std::endl;
      take_vote();
      ++extra;
      voted = true;
    }
    if (w != 2 && votes[2] == votes[w]) {
      if (extra >= max_extra_votes) return w;
      std::cout << "Breaking tie" << std::endl;
      take_vote();
      ++extra;
      continue;
    }
    // A vote taken in the first branch may have changed the leader, so w is returned only when
    // this pass added none.
    if (!voted) return w;
  }
}

int pss_outcome(int computer, int player) {
  if (computer < 0 || computer > 2 || player < 0 || player > 2)
    ZV_RAISE("pss_outcome() : classes must lie in 0..2, given computer " << computer << " and player " << player);
  // Adding 3 keeps the dividend positive: player 0 against computer 2 gives (0 - 2 + 3) % 3 = 1, a
  // win.
  switch ((player - computer + 3) % 3) {
    case 0:
      return 0;
    case 1:
      return 1;
    default:
      return -1;
  }
}

const char* pss_result_text(int outcome) {
  if (outcome == 0) return "Draw";
  return outcome > 0 ? "You Win" : "You Lose";
}

}  // namespace zv
