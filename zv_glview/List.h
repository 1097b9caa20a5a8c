#ifndef ZV_GLVIEW_LIST_H
#define ZV_GLVIEW_LIST_H

// Circular doubly linked list with a sentinel and a cursor, holding the scene
// graph's nodes. It owns its links, not the items.
template <typename T>
class List {
 public:
  struct Node {
    T item;
    Node* prev;
    Node* next;
  };

  List() : sentinel(new Node{T(), nullptr, nullptr}), current(sentinel), count(0) {
    sentinel->prev = sentinel->next = sentinel;
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Removes from the last item backwards, then frees the sentinel.
  ~List() {
    while (count > 0) {
      current = sentinel->prev;
      remove();
    }
    delete sentinel;
  }

  // Appends after the last item; the cursor moves to it.
  void add(const T& item) {
    Node* node = new Node{item, sentinel->prev, sentinel};
    sentinel->prev->next = node;
    sentinel->prev = node;
    current = node;
    ++count;
  }

  // Takes the cursor's node out; the cursor steps back to the previous node, or
  // to the first one when that is the sentinel. Returns the removed item.
  T remove() {
    if (count == 0 || current == sentinel) return T();
    Node* gone = current;
    T item = gone->item;
    gone->prev->next = gone->next;
    gone->next->prev = gone->prev;
    current = gone->prev == sentinel ? sentinel->next : gone->prev;
    --count;
    delete gone;
    return item;
  }

  // Cursor movement; iteration starts at first() and visits `count` items.
  T first() {
    current = sentinel->next;
    return current->item;
  }
  T next() {
    current = current->next;
    if (current == sentinel) current = sentinel->next;
    return current->item;
  }
  T get() const { return current->item; }

  Node* sentinel;
  Node* current;
  int count;
};

#endif
