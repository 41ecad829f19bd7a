/*
 * Pairs each filter generator tag with a function that creates the matching object, so that
 * generators can be made from their tags. The named rows share CObject::registerClassInfo.
 */
#include "Audio/Filters/CAudioFilterCreatorTable.h"

#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Core/Tree/CObject.h"

namespace kel {

// The header declares this array extern, which gives the const table external linkage, so its
// include must stay. That declaration carries no length, so new rows belong above the null row
// that marks the end.
const CCreatorEntry kAudioFilterCreatorTable[] = {
    {"audio:fltgen-firlp", &createObjectOf<CAudioFilterFIRLPGen>, &CObject::registerClassInfo},
    {"audio:fltgen-hbf", &createObjectOf<CAudioFilterHBFGen>, &CObject::registerClassInfo},
    {"audio:fltgen-lphp1", &createObjectOf<CAudioFilterLPHP1Gen>, &CObject::registerClassInfo},
    {"audio:fltgen-magnus", &createObjectOf<CAudioFilterMagnusGen>, &CObject::registerClassInfo},
    {"audio:fltgen-rbj", &createObjectOf<CAudioFilterRBJGen>, &CObject::registerClassInfo},
    {"audio:fltgen-bypass", &createObjectOf<CAudioFilterBypassGen>, &CObject::registerClassInfo},
    {"audio:fltgen-serial", &createObjectOf<CAudioFilterSerialGen>, &CObject::registerClassInfo},
    {"audio:fltgen-serial-item", &createObjectOf<CAudioFilterSerialGenItem>, &CObject::registerClassInfo},
    {"audio:fltgen-array", &createObjectOf<CAudioFilterGenArray>, &CObject::registerClassInfo},
    {"audio:fltgen-array-item", &createObjectOf<CAudioFilterGenArrayItem>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
