#pragma once
// The creator rows of the parameter converters: "audio:cvt-bw", "audio:cvt-enum",
// "audio:cvt-freq", "audio:cvt-gain", "audio:cvt-percent", "audio:cvt-ratio",
// "audio:cvt-real", "audio:cvt-text" and "audio:cvt-time", ended by the null
// row. Registered at start-up with CApplication::registerCreatorTable, before
// the shared document that declares the converters is loaded.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kAudioConverterCreatorTable[];

} // namespace kel
