// CObject: attribute setters, reference expansion, class handlers (at once or
// queued), attribute listeners (bindings) and schemes.

#include "Core/Tree/CObject.h"

#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/Tree/detail/CObjectDetail.h"

#include <cstdio>

namespace kel {

namespace {

// Nesting of attribute-listener calls on this thread. Trees are worked on by
// one thread at a time, so a per-thread count sees exactly one chain.
thread_local i32 listenerDepth = 0;

// Ties the count to a scope, so each way out of the listener walk, error returns included, lowers
// it again. Copying is deleted because a copy would lower the count without having raised it.
struct CListenerDepthScope {
  CListenerDepthScope() { ++listenerDepth; }
  ~CListenerDepthScope() { --listenerDepth; }
  CListenerDepthScope(const CListenerDepthScope&) = delete;
  CListenerDepthScope& operator=(const CListenerDepthScope&) = delete;
};

// s with count characters from start replaced by replacement.
CString replaceRange(const CString& s, i32 start, i32 count, const CString& replacement) {
  // With s "a{b}c", start 1, count 3 and replacement "X", this joins "a", "X" and the tail from
  // index 4, giving "aXc".
  CString result = s.mid(0, start);
  result.append(replacement);
  result.append(s.mid(start + count));
  return result;
}

} // namespace

//==== setters

CError* CObject::setAttrInt(const CString& name, i32 value, bool immediate) {
  // A read-only object or an empty name makes the store a silent no-op: null means no error, not
  // that a value was stored. The other setters share this guard.
  if (readOnly_ != 0 || name.isEmpty())
    return nullptr;
  CAttrValue& stored = attributes_.findOrInsert(name)->value;
  stored.setInt(value);
  return finishStore(name, stored, immediate);
}

CError* CObject::setAttrDouble(const CString& name, f64 value, bool immediate) {
  if (readOnly_ != 0 || name.isEmpty())
    return nullptr;
  CAttrValue& stored = attributes_.findOrInsert(name)->value;
  stored.setDouble(value);
  return finishStore(name, stored, immediate);
}

CError* CObject::setAttrPointer(const CString& name, void* value, bool immediate) {
  if (readOnly_ != 0 || name.isEmpty())
    return nullptr;
  CAttrValue& stored = attributes_.findOrInsert(name)->value;
  stored.setPointer(value);
  return finishStore(name, stored, immediate);
}

CError* CObject::setAttrText(const CString& name, const CString& text, bool immediate) {
  if (readOnly_ != 0 || name.isEmpty())
    return nullptr;
  CString working(text);
  expandReferences(working, name);
  // Found only now, so "{}" saw the attribute as it was before this store.
  CAttrValue& stored = attributes_.findOrInsert(name)->value;
  stored.setFromText(working);
  return finishStore(name, stored, immediate);
}

// Non-text values are copied as they are. Text is expanded in a working copy, so the caller's
// value stays unchanged; it is parsed again by setFromText only if a reference was replaced,
// otherwise the value is assigned whole.
CError* CObject::setAttrValue(const CString& name, const CAttrValue& value, bool immediate) {
  if (readOnly_ != 0 || name.isEmpty())
    return nullptr;
  if (value.kind() != CAttrValue::kKindText) {
    CAttrValue& stored = attributes_.findOrInsert(name)->value;
    stored.assignValue(value);
    return finishStore(name, stored, immediate);
  }
  CString working(value.text_);
  const bool replaced = expandReferences(working, name);
  CAttrValue& stored = attributes_.findOrInsert(name)->value;
  if (replaced)
    stored.setFromText(working);
  else
    stored.assignValue(value);
  return finishStore(name, stored, immediate);
}

// The entry point through which notifyAttrListeners delivers a change. The name is already the
// listener's own target name, and the handler runs at once, even if the source queued its own.
CError* CObject::setAttribute(CObject*, const CString& name, const CAttrValue& value) {
  return setAttrValue(name, value, true);
}

// The value is already stored when this runs, so an error does not undo it. A handler error keeps
// the listeners from being called. With immediate false the handler waits in the queue, but
// listeners are still told now.
CError* CObject::finishStore(const CString& name, CAttrValue& stored, bool immediate) {
  if (CError* error = applyAttrHandler(name, stored, immediate))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = notifyAttrListeners(name, stored))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== reference expansion

bool CObject::expandReferences(CString& text, const CString& name) {
  bool replaced = false;
  for (i32 pass = 0;; ++pass) {
    // Taking the last '{' resolves inner references first: in "{a?{b}}" the pass picks "{b}", and
    // if b is "x" the next pass sees "{a?x}". If that last '{' has no '}' after it, expansion ends
    // and earlier references stay as text.
    const i32 open = detail::lastIndexOfChar(text, '{');
    if (open < 0 || open == text.length() - 1)
      break;
    const i32 close = detail::indexOfChar(text, '}', open + 1);
    if (close < 0)
      break;
    // Tested only once a further complete reference is found, so text that needs exactly the
    // maximum number of passes finishes without the log line.
    if (pass == kMaxReferencePasses) {
      // Replacements that keep bringing in references would never end; the
      // value is stored as it stands.
      char line[1024];
      std::snprintf(line, sizeof(line), "Attribute '%s': reference expansion stopped after %d passes",
                    narrowChars(CString::narrowCopy(name)), static_cast<int>(kMaxReferencePasses));
      logWithFullName(line);
      break;
    }

    const i32 question = detail::indexOfChar(text, '?', open + 1);
    CString reference;
    CString fallback;
    // A '?' beyond the closing brace belongs to the text that follows. For "{a?b}" open is 0,
    // question 2 and close 4, which gives reference "a" and fallback "b".
    if (question >= 0 && question < close) {
      reference = text.mid(open + 1, question - open - 1);
      fallback = text.mid(question + 1, close - question - 1);
    } else {
      reference = text.mid(open + 1, close - open - 1);
    }

    const CString rest = reference.isEmpty() ? CString() : reference.mid(1);
    // Points at an attribute's text or at fallback, not at a copy, so fallback has to live until
    // the replacement below. "{}" looks up the name being set, "{@x}" does not climb to owners,
    // "{*source attr}" also binds, and other forms search upward. The '*' form ignores the
    // fallback.
    const CString* result = nullptr;
    if (reference.isEmpty())
      result = &lookupReference(name, name, fallback, false);
    else if (reference.charAt(0) == '@')
      result = &lookupReference(rest, name, fallback, true);
    else if (reference.charAt(0) == '*')
      result = &lookupIndirectReference(name, rest);
    else
      result = &lookupReference(reference, name, fallback, false);

    text = replaceRange(text, open, close - open + 1, *result);
    replaced = true;
    if (text.isEmpty())
      break;
  }
  return replaced;
}

const CString& CObject::lookupReference(const CString& reference, const CString& name,
                                        const CString& fallback, bool at) {
  // The result refers to the fallback or to text held by an attribute, so the caller must use it
  // before either changes.
  const CString& r = reference.isEmpty() ? name : reference;
  CObject* start = this;
  CString attrName;
  if (r.isEmpty() || r.charAt(0) != '/') {
    attrName = r;
  } else {
    // "/a/b width" has its blank at 4, so the path is "a/b" and the attribute "width". Without a
    // blank, the attribute being set is looked up on the object at that path.
    const i32 blank = detail::indexOfChar(r, ' ', 0);
    const CString path = blank < 0 ? r.mid(1) : r.mid(1, blank - 1);
    attrName = blank < 0 ? name : r.mid(blank + 1);
    start = findObject(path);
    if (start == nullptr)
      return fallback;
  }
  // The nearest object that has the attribute wins, even if its text is empty; the fallback serves
  // only when none is found. With at set, only the start object is asked.
  for (CObject* o = start; o != nullptr; o = o->owner_) {
    if (CAttrValue* v = o->findAttr(attrName))
      return v->getText();
    if (at)
      break;
  }
  return fallback;
}

CObject* CObject::findSourceObject(const CString& first) {
  if (!first.isEmpty() && first.charAt(0) == '/')
    return findObject(first.mid(1));
  // A child name: the nearest object, from this one up, with such a child.
  for (CObject* o = this; o != nullptr; o = o->owner_) {
    if (o->childNames_.isEmpty())
      continue;
    auto* entry = o->childNames_.find(first);
    // A name entry whose list is empty does not end the search; the owners are tried next. Among
    // several children of one name the first is taken.
    if (entry != nullptr && !entry->value.isEmpty())
      return entry->value.first()->value;
  }
  return nullptr;
}

const CString& CObject::lookupIndirectReference(const CString& name, const CString& reference) {
  CStringList parts;
  reference.split(parts, ' ', true, true);
  if (parts.count() < 2)
    return emptyString;
  CObject* source = findSourceObject(parts[0]);
  // Binding an object to itself is refused, since each store would then notify the same object
  // again.
  if (source == nullptr || source->readOnly_ != 0 || source == this)
    return emptyString;

  // Keyed by listener, then by source attribute, with the listener's target name as value. Binding
  // the same source attribute again replaces its target, so a listener has one target per source
  // attribute.
  source->attrListeners_.findOrInsert(this)->value.findOrInsert(parts[1])->value = name;
  // The reverse side of the link: only the key matters, the 0 is a filler.
  listenedObjects_.findOrInsert(source)->value = 0;

  static const CString kScheme("scheme");
  // The binding stands, but the source's current scheme text is not handed over.
  if (CString::equals(parts[1], kScheme))
    return emptyString;
  // The binding was made even if the source lacks the attribute so far; a later store there
  // reaches this object through notifyAttrListeners.
  CAttrValue* v = source->findAttr(parts[1]);
  return v != nullptr ? v->getText() : emptyString;
}

//==== class handlers

CError* CObject::applyAttrHandler(const CString& name, CAttrValue& value, bool immediate) {
  // The flag, not the pointer, tells whether the lookup was done, so a missing handler is
  // remembered too. This relies on the class's handler map staying unchanged after registration.
  if ((value.flags_ & CAttrValue::kHandlerLookedUp) == 0) {
    CAttrHandler* found = classAttrHandlers_ != nullptr ? classAttrHandlers_->lookup(name) : nullptr;
    value.handler_ = found != nullptr ? *found : nullptr;
    value.flags_ |= CAttrValue::kHandlerLookedUp;
  }
  if (value.handler_ == nullptr)
    return nullptr;
  if (immediate) {
    // An immediate call does not take the value off the queue; if it was queued earlier, its
    // handler runs again in applyQueuedAttrs.
    if (CError* error = value.handler_(this, value))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  if ((value.flags_ & CAttrValue::kQueued) != 0)
    return nullptr; // keeps its place; its handler will see the latest value
  // Values are pushed at the head, so handlers run in reverse order of queuing: a, b, c run as c,
  // b, a. The list links the stored values themselves, so they must stay in place until it is
  // applied.
  value.queuedLink_ = queuedAttrs_;
  queuedAttrs_ = &value;
  value.flags_ |= CAttrValue::kQueued;
  return nullptr;
}

CError* CObject::applyQueuedAttrs() {
  if (readOnly_ != 0)
    return nullptr;
  CAttrValue* value = queuedAttrs_;
  // The list is detached first, so values that handlers queue during the walk form a new list for
  // the next call.
  queuedAttrs_ = nullptr;
  while (value != nullptr) {
    // The link is read, and the queued flag cleared, before the handler runs, because the handler
    // may queue this same value again and overwrite its link.
    CAttrValue* next = value->queuedLink_;
    value->queuedLink_ = nullptr;
    value->flags_ &= static_cast<u8>(~CAttrValue::kQueued);
    if ((value->flags_ & CAttrValue::kHandlerLookedUp) != 0 && value->handler_ != nullptr) {
      if (CError* error = value->handler_(this, *value))
        return KEL_TRACE_CTX(error, getFullName());
    }
    value = next;
  }
  return nullptr;
}

CError* CObject::applyTemplate(const CAttrMap& map, bool applyQueued) {
  if (readOnly_ != 0)
    return nullptr;
  for (auto* n = map.first(); n != nullptr; n = CAttrMap::next(n)) {
    // Stored with immediate false, so a handler run from the queue sees the whole template, not
    // just the entries before its own. If applyQueued is false, the handlers wait for a later
    // applyQueuedAttrs call.
    if (CError* error = setAttrValue(n->key, n->value, false))
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (applyQueued) {
    if (CError* error = applyQueuedAttrs())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

//==== attribute listeners

CError* CObject::notifyAttrListeners(const CString& name, CAttrValue& value) {
  if (attrListeners_.isEmpty())
    return nullptr;
  // Reaching the limit is not an error: the value stays stored and the setter succeeds, only the
  // deeper listeners are skipped.
  if (listenerDepth >= kMaxListenerDepth) {
    // A cycle of bindings or schemes would call itself without end.
    char line[1024];
    std::snprintf(line, sizeof(line), "Attribute '%s': listeners nested deeper than %d levels are not called",
                  narrowChars(CString::narrowCopy(name)), static_cast<int>(kMaxListenerDepth));
    logWithFullName(line);
    return nullptr;
  }
  const CListenerDepthScope depth;

  // Listeners may bind, unbind or be released while they are called, so the
  // walk goes over a snapshot and finds each entry again.
  CPtrArray<CObject> listeners;
  for (auto* n = attrListeners_.first(); n != nullptr;
       n = CTreeMap<CObject*, CTreeMap<CString, CString>>::next(n))
    listeners.add(n->key);

  for (CObject* listener : listeners) {
    // The pointer from the snapshot serves only as a key until the entry is found, so a listener
    // that has been unlinked meanwhile is not touched.
    auto* entry = attrListeners_.find(listener);
    if (entry == nullptr)
      continue;
    CError* error = nullptr;
    // An empty map means the listener follows all attributes under their own names, as the
    // one-word scheme form sets up. Otherwise only the listed names are passed on, under their
    // targets.
    if (entry->value.isEmpty()) {
      error = listener->setAttribute(this, name, value);
    } else if (const CString* target = entry->value.lookup(name)) {
      // Copied because the call may rebind or remove the entry that holds the target name.
      const CString targetName(*target);
      error = listener->setAttribute(this, targetName, value);
    }
    if (error != nullptr)
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

//==== schemes

CError* CObject::processSchemeAttribute(const CString& text, bool immediate) {
  CStringList parts;
  text.split(parts, ' ', true, true);
  if (parts.count() == 0)
    return nullptr;
  CObject* scheme = findSourceObject(parts[0]);
  if (scheme == nullptr)
    return nullptr;
  if (scheme->readOnly_ != 0)
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CObject_processSchemeAttribute_ReadOnlyScheme Attaching to read-only scheme '%1' is an "
        "error.",
        parts[0]);
  if (scheme == this)
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CObject_processSchemeAttribute_CircularSchemeRef Circular scheme '%1' reference.", parts[0]);

  // Both sides of the link first, so that whatever happens while copying,
  // releasing either object removes the link from the other.
  scheme->attrListeners_.findOrInsert(this);
  // The entry made on the scheme's side starts empty if new, which by itself means "follow
  // everything"; the loop for named attributes narrows it.
  listenedObjects_.findOrInsert(scheme)->value = 0;

  if (parts.count() == 1) {
    // Names first: the scheme's map may grow while its values are copied.
    static const CString kFullName("full-name");
    CStringList names;
    for (auto* n = scheme->attributes_.first(); n != nullptr; n = CAttrMap::next(n)) {
      if (!CString::equals(n->key, kFullName)) // the scheme's name is not this object's
        names.add(n->key);
    }
    for (const CString* attrName : names) {
      // Looked up afresh for each name, since storing the previous value can run handlers and
      // listeners that change the scheme.
      CAttrValue* v = scheme->findAttr(*attrName);
      if (v == nullptr)
        continue;
      if (CError* error = setAttrValue(*attrName, *v, immediate))
        return KEL_TRACE_CTX(error, getFullName());
    }
    return nullptr;
  }

  static const CString kScheme("scheme");
  CStringList pieces;
  for (i32 i = 1; i < parts.count(); ++i) {
    parts[i].split(pieces, '=', true, true);
    if (pieces.count() == 0)
      continue;
    const CString source(pieces[0]);
    // For "look color=back width", color is linked to back, and width, having no '=', to width.
    const CString target(pieces.count() >= 2 ? pieces[1] : pieces[0]);
    // Found again for each piece, because the store for an earlier piece may have run code that
    // removed the link.
    auto* links = scheme->attrListeners_.find(this);
    if (links != nullptr)
      links->value.findOrInsert(source)->value = target;
    // As with "{*source scheme}", the link is recorded but the current value is not copied.
    if (CString::equals(source, kScheme))
      continue;
    if (CAttrValue* v = scheme->findAttr(source)) {
      if (CError* error = setAttrValue(target, *v, immediate))
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  return nullptr;
}

} // namespace kel
