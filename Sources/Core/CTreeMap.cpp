/*
 * Keeps a red-black tree balanced by relinking nodes, without knowing their keys or values, and
 * fills string maps from key=value text. Insertion repair runs on a node already linked in, while
 * unlink takes a node out and calls the removal repair itself when a black is lost. Both repairs
 * rest on the two rotations, which go through replaceChild so that root_ follows any change at the
 * top.
 */
#include "Core/CTreeMap.h"

#include "Core/CStringList.h"

namespace kel {

CTreeMapBase::Links* CTreeMapBase::leftmost(Links* node) noexcept {
  while (node->left != nullptr)
    node = node->left;
  return node;
}

// In key order the next node is the leftmost of the right subtree, or else the first ancestor
// reached from a left child. The last node gives null.
CTreeMapBase::Links* CTreeMapBase::successor(Links* node) noexcept {
  if (node->right != nullptr)
    return leftmost(node->right);
  while (node->parent != nullptr && node == node->parent->right)
    node = node->parent;
  return node->parent;
}

// Changes only the downward link; the caller sets newChild's parent.
void CTreeMapBase::replaceChild(Links* parent, Links* oldChild, Links* newChild) noexcept {
  if (parent == nullptr)
    root_ = newChild;
  else if (parent->left == oldChild)
    parent->left = newChild;
  else
    parent->right = newChild;
}

// Needs a right child. The order of keys is unchanged: y's left subtree lies between x and y, so
// it becomes x's right.
void CTreeMapBase::rotateLeft(Links* x) noexcept {
  Links* y = x->right;
  x->right = y->left;
  if (y->left != nullptr)
    y->left->parent = x;
  y->parent = x->parent;
  replaceChild(x->parent, x, y);
  y->left = x;
  x->parent = y;
}

void CTreeMapBase::rotateRight(Links* x) noexcept {
  Links* y = x->left;
  x->left = y->right;
  if (y->right != nullptr)
    y->right->parent = x;
  y->parent = x->parent;
  replaceChild(x->parent, x, y);
  y->right = x;
  x->parent = y;
}

void CTreeMapBase::rebalanceAfterInsert(Links* node) noexcept {
  while (node->parent != nullptr && node->parent->colour == kRed) {
    Links* parent = node->parent;
    Links* grand = parent->parent;
    if (grand == nullptr) { // a red root cannot arise, but would need no more than this
      parent->colour = kBlack;
      return;
    }
    Links* uncle = parent == grand->left ? grand->right : grand->left;
    if (uncle != nullptr && uncle->colour == kRed) {
      parent->colour = kBlack;
      uncle->colour = kBlack;
      // A black root may stay black: every path gains one black alike. Any other grandparent turns
      // red to keep its subtree's count, so the check resumes there.
      if (grand == root_)
        return;
      grand->colour = kRed;
      node = grand;
      continue;
    }
    if (parent == grand->left) {
      // With 10 over 5 over 7, rotating 5 left puts 7 above it; rotating 10 right then leaves 7
      // black over red 5 and 10.
      if (node == parent->right) { // inner grandchild: make it the outer one
        rotateLeft(parent);
        parent = node;
      }
      parent->colour = kBlack;
      grand->colour = kRed;
      rotateRight(grand);
    } else {
      if (node == parent->left) {
        rotateRight(parent);
        parent = node;
      }
      parent->colour = kBlack;
      grand->colour = kRed;
      rotateLeft(grand);
    }
    return;
  }
}

// Returns the parent node had on entry, null for the root; rebalancing may since have moved that
// parent.
CTreeMapBase::Links* CTreeMapBase::unlink(Links* node) noexcept {
  Links* formerParent = node->parent;
  if (node->left != nullptr && node->right != nullptr) {
    // The successor takes the node's place and colour; the node moves to the
    // successor's old place (which has no left child) with the successor's
    // colour, so the payloads never move.
    Links* next = leftmost(node->right);
    Links* nextParent = next->parent;
    Links* nextRight = next->right;
    replaceChild(node->parent, node, next);
    next->parent = node->parent;
    next->left = node->left;
    next->left->parent = next;
    // When the successor is node's own right child, the general branch would make it its own
    // parent.
    if (nextParent == node) {
      next->right = node;
      node->parent = next;
    } else {
      next->right = node->right;
      next->right->parent = next;
      nextParent->left = node;
      node->parent = nextParent;
    }
    node->left = nullptr;
    node->right = nextRight;
    if (nextRight != nullptr)
      nextRight->parent = node;
    // Colours belong to the places, so after the swap node carries the colour of the place about
    // to vanish.
    const i32 colour = node->colour;
    node->colour = next->colour;
    next->colour = colour;
  }

  Links* child = node->left != nullptr ? node->left : node->right;
  Links* parent = node->parent;
  if (child != nullptr)
    child->parent = parent;
  replaceChild(parent, node, child);
  // Removing a red node changes no black count. A red child can make up for a lost black by
  // turning black; otherwise the tree needs repair.
  if (node->colour == kBlack) {
    if (child != nullptr && child->colour == kRed)
      child->colour = kBlack;
    else
      repairAfterRemove(child, parent);
  }
  node->left = nullptr;
  node->right = nullptr;
  node->parent = nullptr;
  return formerParent;
}

// x carries one black too few (x may be null); classic double-black repair.
void CTreeMapBase::repairAfterRemove(Links* x, Links* parent) noexcept {
  // The parent is passed along because a null x cannot supply it.
  while (x != root_ && (x == nullptr || x->colour == kBlack)) {
    if (x == parent->left) {
      Links* w = parent->right;
      // A red sibling is rotated above the parent, so that x gets a black sibling and the cases
      // below apply.
      if (w->colour == kRed) {
        w->colour = kBlack;
        parent->colour = kRed;
        rotateLeft(parent);
        w = parent->right;
      }
      const bool leftBlack = w->left == nullptr || w->left->colour == kBlack;
      const bool rightBlack = w->right == nullptr || w->right->colour == kBlack;
      if (leftBlack && rightBlack) {
        // Reddening the sibling makes both sides equally short, which moves the shortage up to the
        // parent.
        w->colour = kRed;
        x = parent;
        parent = x->parent;
        continue;
      }
      if (rightBlack) {
        w->left->colour = kBlack;
        w->colour = kRed;
        rotateRight(w);
        w = parent->right;
      }
      // The sibling takes over the parent's place and colour, and its outer red child turns black,
      // so x's side regains its black. Setting x to root_ ends the loop.
      w->colour = parent->colour;
      parent->colour = kBlack;
      w->right->colour = kBlack;
      rotateLeft(parent);
      x = root_;
    } else {
      Links* w = parent->left;
      if (w->colour == kRed) {
        w->colour = kBlack;
        parent->colour = kRed;
        rotateRight(parent);
        w = parent->left;
      }
      const bool leftBlack = w->left == nullptr || w->left->colour == kBlack;
      const bool rightBlack = w->right == nullptr || w->right->colour == kBlack;
      if (leftBlack && rightBlack) {
        w->colour = kRed;
        x = parent;
        parent = x->parent;
        continue;
      }
      if (leftBlack) {
        w->right->colour = kBlack;
        w->colour = kRed;
        rotateLeft(w);
        w = parent->left;
      }
      w->colour = parent->colour;
      parent->colour = kBlack;
      w->left->colour = kBlack;
      rotateRight(parent);
      x = root_;
    }
  }
  // A red x that stopped the loop absorbs the missing black here.
  if (x != nullptr)
    x->colour = kBlack;
}

// Adds to whatever the map holds. For "a=1;;b" it stores "1" under a and an empty value under b;
// in "a=1=2" the text after the second '=' is ignored.
void parseKeyValueText(CTreeMap<CString, CString>& map, const char* text) {
  if (text == nullptr)
    return;
  CStringList pairs;
  CString(text).split(pairs, ';', true, true);
  CStringList pieces;
  for (i32 i = 0; i < pairs.count(); ++i) {
    // Empty parts are kept so that "=x" yields an empty key with value x, not a key x.
    pairs[i].split(pieces, '=', false, true);
    const CString& key = pieces.count() > 0 ? pieces[0] : emptyString;
    const CString& value = pieces.count() > 1 ? pieces[1] : emptyString;
    map.findOrInsert(key)->value.assign(value);
  }
}

CTreeMap<CString, CString> keyValueMapFromText(const char* text) {
  CTreeMap<CString, CString> map;
  parseKeyValueText(map, text);
  return map;
}

} // namespace kel
