#pragma once
// The creator rows of the filter generators and their arrays:
// "audio:fltgen-bypass", "-firlp", "-hbf", "-lphp1", "-magnus", "-rbj",
// "-serial", "-serial-item", "-array" and "-array-item", ended by the null
// row. None has handlers of its own: each reads its attributes in init.
// Registered at start-up with CApplication::registerCreatorTable, before the
// shared document that declares the generators is loaded.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kAudioFilterCreatorTable[];

} // namespace kel
