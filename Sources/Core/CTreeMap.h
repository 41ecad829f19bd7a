#pragma once
// CTreeMap: ordered map (red-black tree) whose nodes are memory-pool blocks.
//
// Each node holds its links, its colour, the key and the value in one pool
// block, so one allocation serves a whole entry and a node's key stays at a
// fixed address for the node's life. CString keys order by CString::compare
// (the order of every string-keyed map of the system), other keys by '<'.
// Removing or clearing destroys the key and value through their destructors;
// a map that owns objects uses an owning value type.
//
// Call sequence: findOrInsert / find / lookup, iterate with first() and
// next(), remove a key with remove(), or work on nodes: removeNode() unlinks
// a node and rebalances only, and the caller then destroys it (freeNode) and
// lowers the count (adjustCount(-1)). The insertion and removal repairs are
// shared by every instance (CTreeMapBase, CTreeMap.cpp).
// Threads: no locking; the owner locks, or the map is shared read-only.

#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <new>
#include <type_traits>
#include <utility>

namespace kel {

// The tree shape without payloads: one set of red-black routines for every map.
class CTreeMapBase {
public:
  static constexpr i32 kBlack = 0;
  static constexpr i32 kRed = 1;

  i32 count() const noexcept { return count_; }
  bool isEmpty() const noexcept { return count_ == 0; }
  // For owners that unlink nodes themselves with removeNode.
  void adjustCount(i32 delta) noexcept { count_ += delta; }

protected:
  // Leading fields of every CTreeMap<K,V>::Node, in the same order; the
  // routines below reach a node's links through this view.
  struct Links {
    Links* left;
    Links* right;
    Links* parent;
    i32 colour;
  };

  CTreeMapBase() noexcept = default;
  CTreeMapBase(CTreeMapBase&& other) noexcept : root_(other.root_), count_(other.count_) {
    other.root_ = nullptr;
    other.count_ = 0;
  }

  // Red-black repair after node was linked red below a leaf position.
  void rebalanceAfterInsert(Links* node) noexcept;
  // Unlinks node (a node with two children first trades places and colours
  // with its in-order successor) and repairs the colouring. Returns the
  // node's former parent. Count and payload are left to the caller.
  Links* unlink(Links* node) noexcept;
  static Links* leftmost(Links* node) noexcept;
  static Links* successor(Links* node) noexcept;

  Links* root_ = nullptr;
  i32 count_ = 0;

private:
  void rotateLeft(Links* x) noexcept;
  void rotateRight(Links* x) noexcept;
  void replaceChild(Links* parent, Links* oldChild, Links* newChild) noexcept;
  void repairAfterRemove(Links* x, Links* parent) noexcept;
};

template <class K, class V>
class CTreeMap : public CTreeMapBase {
public:
  struct Node {
    Node* left;
    Node* right;
    Node* parent; // null at the root
    i32 colour;   // kRed or kBlack
    K key;
    V value;
  };
  static_assert(alignof(Node) <= 16, "nodes are 16-byte aligned pool blocks");

  CTreeMap() noexcept = default;
  ~CTreeMap() { destroySubtree(root()); }
  CTreeMap(const CTreeMap&) = delete;
  CTreeMap& operator=(const CTreeMap&) = delete;
  CTreeMap(CTreeMap&& other) noexcept = default;
  CTreeMap& operator=(CTreeMap&& other) noexcept {
    if (this != &other) {
      clear();
      std::swap(root_, other.root_);
      std::swap(count_, other.count_);
    }
    return *this;
  }

  // A string map from "key=value;key=value" text (see parseKeyValueText).
  explicit CTreeMap(const char* keyValueText)
    requires(std::is_same_v<K, CString> && std::is_same_v<V, CString>)
  {
    parseKeyValueText(*this, keyValueText);
  }

  //==== lookup
  Node* root() const noexcept { return asNode(root_); }

  Node* find(const K& key) const {
    Node* n = root();
    while (n != nullptr) {
      const int c = compareKeys(n->key, key);
      if (c == 0)
        return n;
      n = c < 0 ? n->right : n->left;
    }
    return nullptr;
  }

  // The node with the smallest key above key, or null when there is none; a
  // walk that lets go of the map between steps resumes with it.
  Node* findAbove(const K& key) const {
    Node* n = root();
    Node* above = nullptr;
    while (n != nullptr) {
      if (compareKeys(n->key, key) > 0) {
        above = n;
        n = n->left;
      } else {
        n = n->right;
      }
    }
    return above;
  }

  // The value of key, or null when absent.
  V* lookup(const K& key) const {
    Node* n = find(key);
    return n != nullptr ? &n->value : nullptr;
  }

  // The node of key; inserted with a copy of key and V's empty value V() when absent.
  Node* findOrInsert(const K& key, bool* inserted = nullptr) {
    Node* parent = nullptr;
    int c = 0;
    for (Node* n = root(); n != nullptr; n = c < 0 ? n->right : n->left) {
      c = compareKeys(n->key, key);
      if (c == 0) {
        if (inserted != nullptr)
          *inserted = false;
        return n;
      }
      parent = n;
    }
    Node* node = new (memPoolAlloc(sizeof(Node)))
        Node{nullptr, nullptr, parent, parent != nullptr ? kRed : kBlack, key, V()};
    ++count_;
    if (parent == nullptr) {
      root_ = asLinks(node);
    } else {
      if (c < 0)
        parent->right = node;
      else
        parent->left = node;
      rebalanceAfterInsert(asLinks(node));
    }
    if (inserted != nullptr)
      *inserted = true;
    return node;
  }

  //==== removal
  // Removes key's entry (payload destroyed, node freed); false when absent.
  bool remove(const K& key) {
    Node* n = find(key);
    if (n == nullptr)
      return false;
    unlink(asLinks(n));
    freeNode(n);
    --count_;
    return true;
  }

  // Unlinks and rebalances only; returns the former parent (null at the root).
  Node* removeNode(Node* node) noexcept { return asNode(unlink(asLinks(node))); }

  // Destroys a node's key and value and returns its block to the pool.
  static void freeNode(Node* node) noexcept {
    node->~Node();
    memPoolFree(node);
  }

  void clear() noexcept {
    destroySubtree(root());
    root_ = nullptr;
    count_ = 0;
  }

  //==== in-order iteration
  Node* first() const noexcept { return root_ != nullptr ? asNode(leftmost(root_)) : nullptr; }
  static Node* next(Node* node) noexcept { return asNode(successor(asLinks(node))); }

private:
  static int compareKeys(const K& a, const K& b) {
    if constexpr (std::is_same_v<K, CString>)
      return CString::compare(a, b);
    else
      return a < b ? -1 : (b < a ? 1 : 0);
  }

  // Node and Links share their leading fields; the shared routines touch only those.
  static Links* asLinks(Node* node) noexcept { return reinterpret_cast<Links*>(node); }
  static Node* asNode(Links* links) noexcept { return reinterpret_cast<Node*>(links); }

  // Left subtree, right subtree, then the node's payload and block.
  static void destroySubtree(Node* node) noexcept {
    if (node == nullptr)
      return;
    destroySubtree(node->left);
    destroySubtree(node->right);
    freeNode(node);
  }
};

// Adds the pairs of a "key=value;key=value" text to map: the text is split at
// ';' (empty parts skipped), each part at '=' (empty pieces kept); the first
// piece is the key, the second the value (empty when missing), further pieces
// are ignored; a later pair replaces an earlier one of the same key. A null
// text adds nothing.
void parseKeyValueText(CTreeMap<CString, CString>& map, const char* text);
CTreeMap<CString, CString> keyValueMapFromText(const char* text);

} // namespace kel
