#include "Audio/Converters/CAudioConverterCreatorTable.h"

#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterRatio.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Core/Tree/CObject.h"

namespace kel {

// Only the enumeration converter has attribute handlers of its own; the others
// register what CObject registers.
const CCreatorEntry kAudioConverterCreatorTable[] = {
    {"audio:cvt-bw", &createObjectOf<CAudioParamConverterBW>, &CObject::registerClassInfo},
    {"audio:cvt-enum", &createObjectOf<CAudioParamConverterEnum>,
     &CAudioParamConverterEnum::registerClassInfo},
    {"audio:cvt-freq", &createObjectOf<CAudioParamConverterFreq>, &CObject::registerClassInfo},
    {"audio:cvt-gain", &createObjectOf<CAudioParamConverterGain>, &CObject::registerClassInfo},
    {"audio:cvt-percent", &createObjectOf<CAudioParamConverterPercent>, &CObject::registerClassInfo},
    {"audio:cvt-ratio", &createObjectOf<CAudioParamConverterRatio>, &CObject::registerClassInfo},
    {"audio:cvt-real", &createObjectOf<CAudioParamConverterReal>, &CObject::registerClassInfo},
    {"audio:cvt-text", &createObjectOf<CAudioParamConverterText>, &CObject::registerClassInfo},
    {"audio:cvt-time", &createObjectOf<CAudioParamConverterTime>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
