#pragma once
// CObject: the node of every object tree.
//
// A node has a tag (the creator tag it was made from), a name unique among
// its siblings, a dotted full name, an owner, ordered children, typed
// attributes, the handler tables of its class, and a life state that follows
// its initialisation stages. Trees are the shared tree (one per process) and
// one tree per audio instance and per editor.
//
// Call sequence:
//   root:   CObject* root = CObject::create(); root->makeTreeRoot(registry);
//           then a document is loaded into it, or init / initAttrs / initChilds.
//   child:  owner->addChild(&child, tag, name, useTemplates);
//           (attributes set not immediate: their class handlers are queued)
//           child->init(); child->initAttrs(); (its children) child->initChilds();
//   end:    object->releaseObject() releases the whole subtree and frees it.
// Life state: 0 constructed, 1 after init, 2 after initAttrs, 3 after
// initChilds, 4 when the document loader has completed the object's record.
//
// Names: a requested name "base" or "base#N" is kept when its number (0 for
// "base") is free among the siblings; otherwise the number becomes the largest
// in use plus 1 ("item", "item#1", "item#2"). The name lives in the attribute
// "full-name" (the owner's full name, '.', the name; tree roots have none).
//
// Paths (findObject, makeFullPath): elements separated by '.'; a path that
// begins with '.' or '^' starts at this object, "shared::" at the shared
// tree's root, anything else (a leading '/' skipped) at this object's tree
// root; each '^' moves to the owner, dropping what was read of its element;
// "name" is the instance of lowest number, "name#" the highest, "name#N" that
// number.
//
// Attributes: set with the setters below. A text is expanded (references in
// braces, see setAttrText) and typed (CAttrValue). Immediate stores run the
// class handler at once; others queue it until applyQueuedAttrs, which runs
// the newest first. Attribute listeners (bindings "{*src name}" and schemes)
// receive every later store of the attribute they follow.
//
// Choices where the rules leave room (documented for callers):
//   - Reference expansion stops after kMaxReferencePasses replacements; a
//     value whose replacements keep bringing in references is then stored as
//     it stands and one log line names the attribute.
//   - Attribute listeners nested deeper than kMaxListenerDepth (a cycle of
//     bindings or schemes) are not called; one log line names the attribute.
//   - A scheme object is entered in the listened-objects set before its
//     attributes are copied, so an error while copying cannot leave a listener
//     link that the object's release would not remove.
//   - Attaching to a scheme with all its attributes copies every attribute
//     except "full-name", which names the object itself.
//   - addChild returns an error when a create function gives null.
//   - removeChild ignores an object that is not a child of this object.
//
// Ownership: an owner owns its children (released through releaseObject); a
// tree root owns its listener registry. Objects live in pool blocks.
// Threads: no locks. A tree is built, changed and released by one thread at a
// time; the creator registry and the shared tree root are set at start-up.

#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CoreFwd.h"
#include "Core/KelTypes.h"

namespace kel {

class CInputStream;
class CXMLDataCursor;
class CXMLDataDocument;

// Where a tree's listener registry last found an object's sender entry (or
// that it has none), and the generations that lookup was valid for; kept by
// the object, read and written by the registry under its mutex.
struct CSenderLookup {
  void* entry = nullptr;
  u64 entriesGeneration = 0;
  u64 namesGeneration = 0;
};

class CObject : public CKelMemAllocator {
public:
  static constexpr i32 kMaxReferencePasses = 1024;
  static constexpr i32 kMaxListenerDepth = 64;
  static constexpr u32 kNoListenerId = 0xFFFFFFFFu;

  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  //==== creator registry
  // The create function of the plain-object tags.
  static CObject* create();
  // CObject's register function: enters the event "release-child-bridged".
  // Every class's register function calls its base class's first.
  static void registerClassInfo(CObjectClassInfo* info);
  // Enters tag -> (create, info). A tag registered before keeps its first entry
  // and the call returns "Creator for '<tag>' has already been registered.".
  [[nodiscard]] static CError* registerCreator(const CString& tag, CCreateFunction create,
                                               CObjectClassInfo* info);

  //==== shared tree
  // Root of the shared tree ("shared::" paths, run-time templates of the shared
  // tree, and the read-only rule of initChilds); null until start-up sets it.
  static CObject* getSharedTreeRoot() noexcept;
  static void setSharedTreeRoot(CObject* root) noexcept;
  // A number that changes whenever a path may come to lead elsewhere: a
  // child is named or removed, an object is destroyed, a tree root or the
  // shared root is set, in any tree of the process. While it stays the same,
  // findObject from the same object with the same path finds the same object.
  static u64 getNamesGeneration() noexcept;

  //==== building and releasing
  // Creates a child by tag (or, with useTemplates, from the run-time template
  // of that name found first in this object, its owners, then the shared
  // root), places and names it. The child's stages are not run. out receives
  // the child also when onChildAdded fails; the caller then releases it.
  [[nodiscard]] CError* addChild(CObject** out, const CString& tag, const CString& name, bool useTemplates);
  // Makes a freshly constructed object the root of a tree that owns registry (may be null).
  void makeTreeRoot(CEventListenerRegistry* registry);
  // Sets every attribute of map (ascending names, not immediate); then, with
  // applyQueued, runs the queued handlers. Nothing on a read-only object.
  [[nodiscard]] CError* applyTemplate(const CAttrMap& map, bool applyQueued);
  // Runs the queued class handlers, newest first. Nothing on a read-only object.
  [[nodiscard]] CError* applyQueuedAttrs();
  // onRelease, then the children last-added first, then detachFromOwner, then
  // the object is destroyed and its pool block freed.
  void releaseObject();
  // The identifier of the tree's listener registry; 0 without one.
  u32 getListenerRegistryId() const;

  //==== compiled documents (CObjectXMLData.cpp)
  // Loads the document called name (an embedded resource, else an absolute
  // file path) into this object: its root record's attributes and children.
  // With runStages, this object's init, initAttrs and initChilds run around
  // the creation of the children and it ends in life state 4. The whole
  // document is checked before anything is built.
  [[nodiscard]] CError* loadXMLData(const CString& name, bool runStages);
  // Reads a document's string pool from a stream into document.
  [[nodiscard]] static CError* readStringPool(CXMLDataDocument& document, CInputStream& stream);
  // Reads one record at the cursor into this object and moves past it: with
  // skipHeader the body's u32 tag index first; skipAttrs and skipChildren
  // pass over those parts; runStages runs this object's stages around its
  // children. A template record makes this object the template's holder.
  [[nodiscard]] CError* loadRecord(CXMLDataCursor& cursor, CXMLDataDocument* document, bool inPlace, bool runStages,
                                   bool skipHeader, bool skipAttrs, bool skipChildren);

  //==== structure
  CObject* getOwner() const noexcept { return owner_; }
  // The tree root; an object never placed counts as its own root.
  CObject* getTreeRoot() const noexcept {
    return treeRoot_ != nullptr ? treeRoot_ : const_cast<CObject*>(this);
  }
  const CString& getTag() const noexcept { return tag_; }
  i32 getChildCount() const noexcept { return children_.count(); }
  CObject* getChild(i32 i) const noexcept { return children_[i]; }
  const CPtrArray<CObject>& getChildren() const noexcept { return children_; }
  u32 getLifeState() const noexcept { return lifeState_; }
  // A number given at construction that no other object of the process has
  // had: the pool hands a released object's block to the next object of its
  // size, so an address alone cannot tell a replacement from the original.
  u64 getSerial() const noexcept { return serial_; }
  bool isReadOnly() const noexcept { return readOnly_ != 0; }
  void setReadOnly(bool readOnly) noexcept { readOnly_ = readOnly ? 1 : 0; }
  u32 getListenerId() const noexcept { return listenerId_; }
  CEventListenerRegistry* getListenerRegistry() const noexcept { return listenerRegistry_; }
  CObject* getTemplateObject() const noexcept { return templateObject_; }
  CRuntimeTemplate* getTemplateRecord() const noexcept { return templateRecord_; }
  // Not owned; applied by init after the template's attributes.
  const CAttrMap* getCreationAttrs() const noexcept { return creationAttrs_; }
  void setCreationAttrs(const CAttrMap* attrs) noexcept { creationAttrs_ = attrs; }
  CTreeMap<CString, CAttrHandler>* getClassAttrHandlers() const noexcept { return classAttrHandlers_; }
  CTreeMap<CString, CEventHandler>* getClassEventHandlers() const noexcept { return classEventHandlers_; }

  //==== attribute getters (absent or unconvertible: false, 0, 0.0, emptyString, null)
  bool getAttrBool(const char* name) const { return kel::getAttrBool(attributes_, CString(name)); }
  i32 getAttrInt(const char* name) const { return kel::getAttrInt(attributes_, CString(name)); }
  f64 getAttrDouble(const char* name) const { return kel::getAttrDouble(attributes_, CString(name)); }
  // Valid until the attribute is stored again.
  const CString& getAttrString(const char* name) const {
    return kel::getAttrString(attributes_, CString(name));
  }
  void* getAttrPointer(const char* name) const { return kel::getAttrPointer(attributes_, CString(name)); }
  bool getAttrBool(const CString& name) const { return kel::getAttrBool(attributes_, name); }
  i32 getAttrInt(const CString& name) const { return kel::getAttrInt(attributes_, name); }
  f64 getAttrDouble(const CString& name) const { return kel::getAttrDouble(attributes_, name); }
  const CString& getAttrString(const CString& name) const { return kel::getAttrString(attributes_, name); }
  void* getAttrPointer(const CString& name) const { return kel::getAttrPointer(attributes_, name); }
  // The stored value, or null.
  CAttrValue* findAttr(const CString& name) const { return findAttrValue(attributes_, name); }
  const CAttrMap& getAttrMap() const noexcept { return attributes_; }

  //==== attribute setters
  // On a read-only object or with an empty name: success, nothing changed.
  // immediate: the class handler runs now; otherwise it is queued.
  [[nodiscard]] CError* setAttrInt(const CString& name, i32 value, bool immediate = true);
  [[nodiscard]] CError* setAttrDouble(const CString& name, f64 value, bool immediate = true);
  [[nodiscard]] CError* setAttrPointer(const CString& name, void* value, bool immediate = true);
  // Expands the references in braces, then types the result:
  //   {name}  {name?text}   attribute of this object or its nearest owner
  //   {} {?text}            the attribute being set, as held before this store
  //   {@name}               this object only
  //   {/path name} {/path}  the object at path (or its nearest owner having it)
  //   {@/path name}         the object at path only
  //   {*/path name} {*child name}  the source's attribute, bound: later stores
  //                         of it replace this attribute as a whole
  // The last '{' is expanded first, so inner references come first and text a
  // replacement brings in is expanded too; a '{' without '}' after it stops
  // expansion ("{a} {b" stays as written).
  [[nodiscard]] CError* setAttrText(const CString& name, const CString& text, bool immediate = true);
  // A text value has its references expanded; it stays of kind text unless a
  // reference was replaced (then the result is typed).
  [[nodiscard]] CError* setAttrValue(const CString& name, const CAttrValue& value, bool immediate = true);
  // Attaches this object to a scheme object: "scheme" copies and follows all
  // its attributes; "scheme a b=c" only a (to a) and b (to c).
  [[nodiscard]] CError* processSchemeAttribute(const CString& text, bool immediate);

  //==== reference expansion and handler plumbing
  // The text that replaces one reference (see setAttrText): reference R, name
  // being set A, fallback F; with at, only the object itself is searched.
  const CString& lookupReference(const CString& reference, const CString& name, const CString& fallback,
                                 bool at);
  // "{*source attr}": binds attribute name to the source's attribute and
  // returns its current text (empty when there is none).
  const CString& lookupIndirectReference(const CString& name, const CString& reference);
  [[nodiscard]] CError* applyAttrHandler(const CString& name, CAttrValue& value, bool immediate);
  [[nodiscard]] CError* notifyAttrListeners(const CString& name, CAttrValue& value);

  //==== paths and names
  // The "full-name" attribute as text; emptyString for a tree root.
  const CString& getFullName() const {
    // Asked on every notification: the name text is made once.
    static const CString kFullName("full-name");
    return kel::getAttrString(attributes_, kFullName);
  }
  // The full name after its last '.'; empty without a full name.
  CString getName() const;
  CObject* findObject(const CString& path);
  CObject* parsePathElement(const CString& element) const;
  // The full name the path designates from this object, whether or not the
  // object exists (so a subscription by that name matches it once it does).
  void makeFullPath(CString& out, const CString& path);
  CString makeFullPath(const CString& path);
  // The full name of the object at path, or the empty text.
  void getFullNameAt(const CString& path, CString& out);
  bool isDescendantOf(const CString& path) const;
  bool isWithin(const CString& path) const;
  // A run-time template of that name in this object, an owner, or the shared root.
  bool hasRuntimeTemplate(const CString& name) const;
  // Enters holder (a child of this object holding a template record) as the
  // run-time template of that name, replacing an entry of that name.
  void setRuntimeTemplate(const CString& name, CObject* holder);

  //==== named events (Core/Tree/CObjectEvents.cpp; the registry is Core/Tree/CEventListenerRegistry.h)
  // Flags of notifyListeners: direct calls on the notifying thread where the
  // listener's bridge thread is that thread, or every listener through its bridge.
  static constexpr u32 kNotifyDirect = 0;
  static constexpr u32 kNotifyThroughBridge = 1;
  // Runs an event of this object's class event table; "Unknown event '<name>'."
  // when the class has none of that name. Without a record, an event that
  // takes one gets a fresh empty record; with one, an event without data never
  // sees it.
  [[nodiscard]] CError* runEvent(const CString& name);
  [[nodiscard]] CError* runEvent(const CString& name, CAttrMap* record);
  // Subscribes this object to event of the object whose full name is sender
  // (it need not exist yet); handler names an event of this object's class,
  // run when the sender notifies. An unknown handler is logged and nothing is
  // subscribed; a repeated subscription keeps its first handler.
  void listenObject(const CString& sender, const CString& event, const CString& handler);
  void unlistenObject(const CString& sender, const CString& event);
  // Calls the listeners of this object's event through the tree's registry
  // (see CEventListenerRegistry::dispatch); the record gets "sender" and
  // "event-name". Success without a registry. The second form sends an empty record.
  [[nodiscard]] CError* notifyListeners(const CString& event, CAttrMap* record, u32 flags);
  [[nodiscard]] CError* notifyListeners(const CString& event, u32 flags);
  // The object owning the bridge this object uses (itself or the nearest owner
  // whose inherits-bridge flag is clear), with its bridge and bridge thread;
  // null when there is none.
  CObject* findEventBridge(u64& thread, CObjectEventBridge*& bridge);
  // Posts event for this object to run later on its bridge's thread; the
  // record (may be null: an empty one) is copied by the bridge. A failed post
  // is logged. Nothing without a bridge.
  void postBridgedEvent(const CString& senderText, const CString& event, CAttrMap* record);
  // Asks the owner, through the bridge, to release this object later.
  void requestReleaseBridged();
  // Sender full name -> event -> this object's handler entry.
  const CTreeMap<CString, CTreeMap<CString, CEventHandler>>& getListenings() const noexcept { return listenings_; }

  //==== typed lookups (defined in Core/Tree/CObjectLookup.h; include it where they are called)
  template <class T> [[nodiscard]] CError* findObjectByAttr(T*& out, const CString& attrName, bool required);
  template <class T> [[nodiscard]] CError* findObjectChecked(T*& out, const CString& path);
  template <class T>
  [[nodiscard]] CError* createChild(T*& out, const CString& tag, const CString& name, bool checkTemplate,
                                    const CAttrMap* creationAttrs, const CAttrMap* attrsToApply);

  //==== virtual operations (overrides of init, initAttrs, initChilds,
  //==== onRelease and detachFromOwner call the base version)
  ~CObject() override;
  // Template attributes, then the creation attributes; life state 1.
  [[nodiscard]] virtual CError* init();
  // Queued handlers; life state 2; then the template's children.
  [[nodiscard]] virtual CError* initAttrs();
  // Read-only exactly when no shared tree root is set; life state 3.
  [[nodiscard]] virtual CError* initChilds();
  [[nodiscard]] virtual CError* onChildAdded(CObject* child);
  // Takes a child out of the children, the child names and the run-time templates.
  [[nodiscard]] virtual CError* removeChild(CObject* child);
  // Drops the object's listenings and both sides of its attribute-listener links.
  virtual void onRelease();
  // Asks the owner to remove this object (an error is logged).
  virtual void detachFromOwner();
  // setAttrValue with the immediate flag; source is the object whose change
  // caused the call (an attribute listener's sender).
  [[nodiscard]] virtual CError* setAttribute(CObject* source, const CString& name, const CAttrValue& value);
  // Handler of "release-child-bridged": releases the object named by the
  // record's "sender". Always succeeds.
  [[nodiscard]] virtual CError* onReleaseChildBridged(CAttrMap* record);

protected:
  void setLifeState(u32 state) noexcept { lifeState_ = state; }
  CObjectEventBridge* getOwnEventBridge() const noexcept { return eventBridge_; }
  u64 getBridgeThread() const noexcept { return bridgeThread_; }
  bool inheritsBridge() const noexcept { return inheritsBridge_ != 0; }
  // For an object that owns a bridge: the bridge, the thread that runs its
  // deliveries, and no inheriting from owners.
  void setOwnEventBridge(CObjectEventBridge* bridge, u64 thread) noexcept {
    eventBridge_ = bridge;
    bridgeThread_ = thread;
    inheritsBridge_ = bridge != nullptr ? 0 : 1;
  }

private:
  // Finishes a store: class handler, then listeners (errors traced).
  [[nodiscard]] CError* finishStore(const CString& name, CAttrValue& stored, bool immediate);
  // Expands the working text in place; true when a reference was replaced.
  bool expandReferences(CString& text, const CString& name);
  // A binding's source or a scheme: "/path", or a child name searched from
  // this object up through its owners.
  CObject* findSourceObject(const CString& first);
  // The holder of a run-time template of that name, searched as addChild does.
  CObject* findRuntimeTemplate(const CString& name) const;
  // Names child from the requested name and returns its full name.
  CString nameChild(CObject* child, const CString& requested);
  // Logs message (8-bit, at most 1023 bytes), followed by " // " and this
  // object's full name when it has one.
  void logWithFullName(const char* message) const;

  // Links to the document loader and the listener registry.
  const CString* templateBaseTag() const;         // of this holder's template record, or null
  [[nodiscard]] CError* loadTemplateAttributes(); // the template body's attributes onto this object
  [[nodiscard]] CError* loadTemplateChildren();   // the template body's children under this object
  void destroyTemplateRecord() noexcept;
  void dropListenings();
  void destroyListenerRegistry() noexcept;
  static u32 takeListenerId(CEventListenerRegistry* registry);
  static u64 takeSerial() noexcept;

  CTreeMap<CString, CAttrHandler>* classAttrHandlers_ = nullptr; // not owned
  CAttrMap attributes_;
  CAttrValue* queuedAttrs_ = nullptr; // newest first, linked through the values
  CPtrArray<CObject> children_;
  CObjectEventBridge* eventBridge_ = nullptr;
  CTreeMap<CString, CEventHandler>* classEventHandlers_ = nullptr; // not owned
  u32 lifeState_ = 0;
  u64 serial_ = takeSerial();
  u8 readOnly_ = 0;
  CRuntimeTemplate* templateRecord_ = nullptr; // owned
  const CAttrMap* creationAttrs_ = nullptr;    // not owned
  CObject* templateObject_ = nullptr;          // not owned
  CTreeMap<CString, CTreeMap<i32, CObject*>> childNames_;
  CTreeMap<CString, CTreeMap<CString, CEventHandler>> listenings_;
  CEventListenerRegistry* listenerRegistry_ = nullptr; // owned by the tree root
  // Notifications find this object's listeners through it, not its name.
  CSenderLookup senderLookup_;
  CObject* owner_ = nullptr;
  CObject* treeRoot_ = nullptr;
  u32 listenerId_ = 0;
  CString tag_;
  CTreeMap<CString, CObject*> runtimeTemplates_;
  u64 bridgeThread_ = 0;
  u8 inheritsBridge_ = 1;
  CTreeMap<CObject*, CTreeMap<CString, CString>> attrListeners_;
  CTreeMap<CObject*, i32> listenedObjects_;
};

} // namespace kel
