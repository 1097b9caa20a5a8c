#ifndef ZV_SCENEFLOW_RAY_INDEX_TABLE_H
#define ZV_SCENEFLOW_RAY_INDEX_TABLE_H

// The scene-flow filter's ray index: for every pixel (column, row) of every
// view slot, the particles whose projection falls there, in recording order.
//
// Storage is a linked list laid out in flat arrays: a head and tail entry per
// cell, and per recorded entry its particle and the next entry of its cell.
// Emptying resets only the cells that were used, and the entry arrays keep
// their capacity, so a projection pass allocates nothing once the arrays have
// grown to a pass's size (reserve() sets that up front). Looking up a key
// outside the three sizes raises.

#include "zv_core/exception_l.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zv {

class ray_index_table {
 public:
  // The particles of one ray, iterated in recording order.
  class ray {
   public:
    class iterator {
     public:
      iterator(const ray_index_table* t, int e) : table_(t), entry_(e) {}
      int operator*() const { return table_->particle_[static_cast<std::size_t>(entry_)]; }
      iterator& operator++() {
        entry_ = table_->next_[static_cast<std::size_t>(entry_)];
        return *this;
      }
      bool operator!=(const iterator& o) const { return entry_ != o.entry_; }
      bool operator==(const iterator& o) const { return entry_ == o.entry_; }

     private:
      const ray_index_table* table_;
      int entry_;
    };
    ray(const ray_index_table* t, int head) : table_(t), head_(head) {}
    iterator begin() const { return iterator(table_, head_); }
    iterator end() const { return iterator(table_, -1); }
    bool empty() const { return head_ < 0; }
    std::size_t size() const {
      std::size_t n = 0;
      for (iterator i = begin(); i != end(); ++i) ++n;
      return n;
    }
    // The particles as a vector (for tests and reports, not for hot loops).
    std::vector<int> to_vector() const {
      std::vector<int> v;
      for (int p : *this) v.push_back(p);
      return v;
    }

   private:
    const ray_index_table* table_;
    int head_;
  };

  ray_index_table(int width, int height, int slots) : sizes_{width, height, slots} {
    if (width < 0 || height < 0 || slots < 0)
      ZV_RAISE("ray_index_table : sizes " << width << "," << height << "," << slots << " must not be negative");
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(slots);
    head_.assign(cells, -1);
    tail_.assign(cells, -1);
  }

  std::vector<int> get_sizes() const { return sizes_; }
  int get_size(int k) const { return sizes_.at(static_cast<std::size_t>(k)); }
  // Entries recorded since the last clear, over every ray.
  std::size_t entries() const { return particle_.size(); }

  // Room for n entries and as many used cells, so recording allocates nothing.
  void reserve(std::size_t n) {
    particle_.reserve(n);
    next_.reserve(n);
    used_.reserve(std::min(n, head_.size()));
  }

  // Empties every ray; storage is kept.
  void clear() {
    for (int c : used_) head_[static_cast<std::size_t>(c)] = -1;
    used_.clear();
    particle_.clear();
    next_.clear();
  }

  void append(int x, int y, int slot, int particle) {
    const int c = cell(x, y, slot);
    const int e = static_cast<int>(particle_.size());
    particle_.push_back(particle);
    next_.push_back(-1);
    int& head = head_[static_cast<std::size_t>(c)];
    if (head < 0) {
      head = e;
      used_.push_back(c);
    } else {
      next_[static_cast<std::size_t>(tail_[static_cast<std::size_t>(c)])] = e;
    }
    tail_[static_cast<std::size_t>(c)] = e;
  }
  void append(const std::vector<int>& key, int particle) {
    check_key(key);
    append(key[0], key[1], key[2], particle);
  }

  ray at(int x, int y, int slot) const { return ray(this, head_[static_cast<std::size_t>(cell(x, y, slot))]); }
  ray operator[](const std::vector<int>& key) const {
    check_key(key);
    return at(key[0], key[1], key[2]);
  }

 private:
  void check_key(const std::vector<int>& key) const {
    if (key.size() != 3)
      ZV_RAISE("ray_index_table : a ray key has 3 entries (column, row, view slot), this one has " << key.size());
  }
  int cell(int x, int y, int slot) const {
    if (__builtin_expect(static_cast<unsigned>(x) >= static_cast<unsigned>(sizes_[0]) ||
                             static_cast<unsigned>(y) >= static_cast<unsigned>(sizes_[1]) ||
                             static_cast<unsigned>(slot) >= static_cast<unsigned>(sizes_[2]),
                         0))
      ZV_RAISE("ray_index_table : ray (" << x << "," << y << "," << slot << ") is outside the index of sizes "
                                         << sizes_[0] << "," << sizes_[1] << "," << sizes_[2]);
    return (slot * sizes_[1] + y) * sizes_[0] + x;
  }

  std::vector<int> sizes_;
  std::vector<int> head_, tail_;  // per cell: first and last entry, -1 for an empty ray
  std::vector<int> particle_, next_;  // per entry: its particle and the next entry of its ray
  std::vector<int> used_;             // cells holding entries, reset by clear()
};

}  // namespace zv

#endif
