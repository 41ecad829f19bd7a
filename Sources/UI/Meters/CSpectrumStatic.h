#pragma once
// CSpectrumStatic: where the data of a static spectrum comes from besides a
// live capture: a CSV table of levels, a spectrum file, a reference curve.
// Each source ends as the stored bytes of one CSpectrumData, the form a UI
// parameter's data element holds and a static spectrum display loads.
//
// CSV table (read through CCSVTable): a row whose third and fourth cells are
// empty is a level row - one cell: level in dB; two: frequency in Hz and
// level - and is skipped when its level is no number. A row with either of
// those cells filled and at least five cells is a header: from cell 0 (five
// or six cells) or cell 2 (seven or more) the sample rate, block size,
// spectrum type, time span, window type and, when present, the channel name.
// The table has a header only while the last header's sample rate is not 0;
// without one the sample rate is twice the largest frequency found (the bins
// then lie at their own frequencies), or 48000 Hz with no frequency at all.
// A block size of 0 becomes 2048. Fewer than 16 levels fail ("The CSV file
// is too short."); more than 32769 fail too, as no analysis has more bins.
//
// Spectrum file: one zlib record "aspc" holding the stored bytes. Reading
// caps the unpacked size and parses the bytes as a data set before handing
// them out, so a damaged file never reaches a parameter.
//
// Reference curves (kinds 0 to 7): 2049 bins of a 4096-point "Avg" analysis
// at 44.1 kHz over 60 s, flat or falling by 3, 6 or 4.5 dB per octave, the
// A, B and C weightings, and 4.5 dB per octave with a band limit; each lies
// near -45 dB at 1 kHz.
//
// Operations taking a UI parameter store with exactly one setData call, and
// only on success. Errors carry the context object's full name.
// Threads: the user-interface thread.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioVizDataSpectrum;
class CObject;
class CUIParam;

class CSpectrumStatic {
public:
  static constexpr u32 kFileId = 0x63707361; // "aspc"
  // The largest stored data set: two strings at their limit and 32769 bins.
  static constexpr u32 kMaxStoredSize = 256u * 1024u;
  static constexpr i32 kMinCSVLevels = 16;
  static constexpr i32 kReferenceKinds = 8;

  //==== sources to stored bytes
  [[nodiscard]] static CError* readCSV(CObject* context, const CString& path, CByteBuffer& stored);
  [[nodiscard]] static CError* readSpectrumFile(CObject* context, const CString& path, CByteBuffer& stored);
  // Bytes of a data set, checked the way readSpectrumFile checks a file's.
  [[nodiscard]] static CError* checkStored(CObject* context, const CByteBuffer& stored);
  // Writes record (linear amplitudes) with the names as a spectrum file.
  [[nodiscard]] static CError* writeSpectrumFile(CObject* context, const CString& path,
                                                 const CAudioVizDataSpectrum& record, const CString& group,
                                                 const CString& channel);
  // Fills record with reference curve kind in dB; false (record untouched)
  // for a kind outside 0 to 7.
  static bool makeReferenceCurve(i32 kind, CAudioVizDataSpectrum& record);

  //==== into a UI parameter's data element
  [[nodiscard]] static CError* readFromCSVFile(CObject* context, const CString& path, CUIParam* param, i32 element);
  [[nodiscard]] static CError* readFromSpectrumFile(CObject* context, const CString& path, CUIParam* param,
                                                    i32 element);
};

} // namespace kel
