#pragma once
// Forward declarations of the object tree, so headers that only pass objects,
// attribute values or event records around need not include CObject.h.

namespace kel {

class CString;
template <class K, class V> class CTreeMap;

class CError;
class CObject;
class CApplication;
class CAttrValue;
class CObjectClassInfo;
struct CCreatorEntry;
struct CEventHandler;

// Filled by the layers that own them: the document loader's template record,
// the per-tree listener registry and the event bridge interface.
class CRuntimeTemplate;
class CEventListenerRegistry;
class CObjectEventBridge;

// An attribute map: an object's attributes, or the arguments of a named event.
using CAttrMap = CTreeMap<CString, CAttrValue>;

} // namespace kel
