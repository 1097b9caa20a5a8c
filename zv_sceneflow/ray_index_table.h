#ifndef ZV_SCENEFLOW_RAY_INDEX_TABLE_H
#define ZV_SCENEFLOW_RAY_INDEX_TABLE_H

// The scene-flow filter's ray index: for every pixel (column, row) of every
// view slot, the particles whose projection falls there, in recording order.
//
// Storage is one plane per view slot, each a linked list laid out in flat
// arrays: a head and tail entry per pixel, and per recorded entry its particle
// and the next entry of its pixel. Emptying resets only the pixels that were
// used, and the arrays keep their capacity, so a projection pass allocates
// nothing once they have grown to a pass's size (reserve_per_slot() sets that up
// front). Planes share nothing: different threads may record into different
// view slots at once. Looking up a key outside the three sizes raises.

#include "zv_core/exception_l.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zv {

class ray_index_table {
  struct entry {
    int particle;
    int next;  // the next entry of the same ray, -1 at its end
  };

 public:
  // The particles of one ray, iterated in recording order.
  class ray {
   public:
    class iterator {
     public:
      iterator(const entry* e, int at) : entries_(e), at_(at) {}
      int operator*() const { return entries_[at_].particle; }
      iterator& operator++() {
        at_ = entries_[at_].next;
        return *this;
      }
      bool operator!=(const iterator& o) const { return at_ != o.at_; }
      bool operator==(const iterator& o) const { return at_ == o.at_; }

     private:
      const entry* entries_;
      int at_;
    };
    ray(const entry* e, int head) : entries_(e), head_(head) {}
    iterator begin() const { return iterator(entries_, head_); }
    iterator end() const { return iterator(entries_, -1); }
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
    const entry* entries_;
    int head_;
  };

  ray_index_table(int width, int height, int slots)
      : sizes_{width, height, slots}, width_(width), height_(height), slots_(slots) {
    if (width < 0 || height < 0 || slots < 0)
      ZV_RAISE("ray_index_table : sizes " << width << "," << height << "," << slots << " must not be negative");
    planes_.resize(static_cast<std::size_t>(slots));
    for (plane& p : planes_)
      p.cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), cell_ends{-1, -1});
  }

  const std::vector<int>& get_sizes() const { return sizes_; }
  int get_size(int k) const { return sizes_.at(static_cast<std::size_t>(k)); }
  // Entries recorded since the last clear, over every ray.
  std::size_t entries() const {
    std::size_t n = 0;
    for (const plane& p : planes_) n += p.count;
    return n;
  }
  // Entries recorded in one view slot since it was last emptied.
  std::size_t entries(int slot) const { return planes_.at(static_cast<std::size_t>(slot)).count; }

  // Room for n entries in every view slot (a particle is recorded at most once
  // per slot), so recording allocates nothing.
  void reserve_per_slot(std::size_t n) {
    for (plane& p : planes_) {
      p.entries.reserve(n);
      p.used.reserve(std::min(n, p.cells.size()));
    }
  }

  // Empties every ray; storage is kept.
  void clear() {
    for (int s = 0; s < slots_; ++s) clear_slot(s);
  }
  // Empties the rays of one view slot.
  void clear_slot(int slot) {
    plane& p = planes_.at(static_cast<std::size_t>(slot));
    if (p.every_cell) {
      for (cell_ends& e : p.cells) e.head = -1;
      p.every_cell = false;
    } else {
      for (int c : p.used) p.cells[static_cast<std::size_t>(c)].head = -1;
    }
    p.used.clear();
    p.count = 0;
  }

  void append(int x, int y, int slot, int particle) {
    const int c = cell(x, y, slot);
    plane& p = planes_[static_cast<std::size_t>(slot)];
    const int e = static_cast<int>(p.count);
    if (p.count == p.entries.size())
      p.entries.push_back({particle, -1});
    else
      p.entries[p.count] = {particle, -1};
    ++p.count;
    cell_ends& ends = p.cells[static_cast<std::size_t>(c)];
    if (ends.head < 0) {
      ends.head = e;
      p.used.push_back(c);
    } else {
      p.entries[static_cast<std::size_t>(ends.tail)].next = e;
    }
    ends.tail = e;
  }
  void append(const std::vector<int>& key, int particle) {
    check_key(key);
    append(key[0], key[1], key[2], particle);
  }

  // Recording one view slot from several threads at once: make_room(slot, n)
  // (on one thread) adds n entries to the slot and returns the first; callers
  // then fill disjoint ranges of them with record_at, each over its own pixels
  // (no two callers on one ray), a ray's entries in recording order. Such a
  // slot keeps no list of its used pixels: clear() resets all of them.
  int make_room(int slot, std::size_t n) {
    plane& p = planes_.at(static_cast<std::size_t>(slot));
    const std::size_t first = p.count;
    // Every entry of the range is written by record_at: only growth is filled in.
    if (p.entries.size() < first + n) p.entries.resize(first + n, entry{-1, -1});
    p.count = first + n;
    p.every_cell = true;
    return static_cast<int>(first);
  }
  void record_at(int x, int y, int slot, int at, int particle) {
    const int c = cell(x, y, slot);
    plane& p = planes_[static_cast<std::size_t>(slot)];
    p.entries[static_cast<std::size_t>(at)] = {particle, -1};
    cell_ends& ends = p.cells[static_cast<std::size_t>(c)];
    if (ends.head < 0)
      ends.head = at;
    else
      p.entries[static_cast<std::size_t>(ends.tail)].next = at;
    ends.tail = at;
  }

  ray at(int x, int y, int slot) const {
    const int c = cell(x, y, slot);
    const plane& p = planes_[static_cast<std::size_t>(slot)];
    return ray(p.entries.data(), p.cells[static_cast<std::size_t>(c)].head);
  }
  ray operator[](const std::vector<int>& key) const {
    check_key(key);
    return at(key[0], key[1], key[2]);
  }

 private:
  struct cell_ends {
    int head;  // first entry of the ray, -1 when it is empty
    int tail;  // last entry (stale while head is -1)
  };
  struct plane {
    std::vector<cell_ends> cells;  // per pixel, row after row
    std::vector<entry> entries;  // the first `count` are recorded; the rest keep their storage for the next pass
    std::size_t count = 0;
    std::vector<int> used;  // pixels holding entries, reset by clear()
    bool every_cell = false;  // recorded by make_room/record_at: clear() resets every pixel
  };

  void check_key(const std::vector<int>& key) const {
    if (key.size() != 3)
      ZV_RAISE("ray_index_table : a ray key has 3 entries (column, row, view slot), this one has " << key.size());
  }
  // The pixel's place in its plane.
  int cell(int x, int y, int slot) const {
    if (__builtin_expect(static_cast<unsigned>(x) >= static_cast<unsigned>(width_) ||
                             static_cast<unsigned>(y) >= static_cast<unsigned>(height_) ||
                             static_cast<unsigned>(slot) >= static_cast<unsigned>(slots_),
                         0))
      raise_outside(x, y, slot);
    return y * width_ + x;
  }
  // Kept out of line, so the recording path stays small.
  [[noreturn]] __attribute__((noinline, cold)) void raise_outside(int x, int y, int slot) const {
    ZV_RAISE("ray_index_table : ray (" << x << "," << y << "," << slot << ") is outside the index of sizes "
                                       << width_ << "," << height_ << "," << slots_);
  }

  std::vector<int> sizes_;
  int width_, height_, slots_;
  std::vector<plane> planes_;
};

}  // namespace zv

#endif
