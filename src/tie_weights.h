// The weights a tie or a node keeps after each of its events, in the
// form TieHistory and NodeHistory take them (see NoTieWeights): running
// sums for full memory, decayed sums for decay.
#ifndef TAZBO_TIE_WEIGHTS_H
#define TAZBO_TIE_WEIGHTS_H

#include <cmath>
#include <cstddef>

#include "decay_scale.h"
#include "history_index.h"
#include "indices.h"

namespace tazbo {

// Running sums of the weights of a tie's events, for full memory: the same
// doubles as adding the events one by one.
struct RunningTieWeights {
  const EventSequence& events;

  std::size_t weight_count() const { return 1; }
  Index epoch_of(Index) const { return 0; }
  void own(Index j, double* weights) const { weights[0] = events.weight_of(j); }
  void add(Index, Index, const double* before, double* weights) const {
    weights[0] = before[0] + weights[0];
  }
};

// Decayed sums of the weights of a tie's events, one for each half-life,
// on the scale of the epoch of the tie's last event: those after its
// previous event brought to that epoch, plus the event's own weight on its
// scale.
class DecayTieWeights {
 public:
  DecayTieWeights(const EventSequence& events, const DecayEpochs& epochs)
      : events_(events), epochs_(epochs) {}

  std::size_t weight_count() const { return epochs_.half_life_count(); }
  Index epoch_of(Index j) const { return epochs_.epoch_of(j); }
  void own(Index j, double* weights) const {
    const Index epoch = epochs_.epoch_of(j);
    for (std::size_t k = 0; k < weight_count(); ++k) {
      weights[k] = events_.weight_of(j) *
                   std::exp2(epochs_.gap(epoch, events_.time[j], k));
    }
  }
  void add(Index from, Index to, const double* before, double* weights) const {
    for (std::size_t k = 0; k < weight_count(); ++k) {
      double x = before[k];
      if (from != to) {
        const double gap =
            (epochs_.start(to) - epochs_.start(from)) / epochs_.half_life(k);
        x = decayed(x, decay_factor(gap), gap);
      }
      weights[k] = x + weights[k];
    }
  }

 private:
  const EventSequence& events_;
  const DecayEpochs& epochs_;
};

}  // namespace tazbo

#endif
