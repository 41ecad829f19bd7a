/*
 * Delays a stream of doubles through a ring of lazily made pages and changes the delay by
 * crossfading two read positions. setDelay, reset and the end of a crossfade choose the routine
 * processBlock runs, and updateLength refits the ring to the delays in use. Both routines cut a
 * block into chunks that cross no page border, store the input, read the delayed samples, then
 * call advanceWrite. The tap carries the crossfade state and queued target between chunks and
 * blocks.
 */
#include "Audio/Processes/CDSPModDelay.h"
#include "Audio/Processes/RaisedCosine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel {

//==== kernels

void CDSPModDelayBase::mixScaled(f64* dst, const f64* a, const f64* b, f64 g, u32 n) const noexcept {
  for (u32 i = 0; i < n; ++i)
    dst[i] = a[i] + b[i] * g;
}

void CDSPModDelayBase::addInput(f64* dst, const f64* src, u32 n) const noexcept {
  for (u32 i = 0; i < n; ++i)
    dst[i] += src[i];
}

//==== set-up

void CDSPModDelay::init(CAudioBufferPool* pool, i32 pageLength, i32 crossfadeLength, f64 fillValue,
                        bool fillOption, i32 minimumLength) noexcept {
  // Pages go back before the page length changes, since the ring they form was cut with the old
  // one; reset then finds an empty ring and updateLength builds the new one.
  freePages();
  pool_ = pool;
  pageLength_ = pageLength;
  pageShift_ = -1;
  for (i32 shift = 0; shift < 31; ++shift)
    if ((i32{1} << shift) == pageLength)
      pageShift_ = shift;
  crossfadeLength_ = crossfadeLength;
  fillValue_ = fillValue;
  fillOption_ = fillOption ? 1 : 0;
  minimumLength_ = minimumLength;
  tap_ = CDSPModDelayTap{};
  tap_.owner = this;
  tap_.value = 0.5;
  routine_ = &CDSPModDelay::processPlain;
  reset();
  updateLength();
}

void CDSPModDelay::freePages() noexcept {
  for (f64* page : pages_)
    if (page != nullptr)
      CAudioBufferPool::release(page);
  pages_.clear();
  ringLength_ = 0;
}

void CDSPModDelay::reset() noexcept {
  for (f64*& page : pages_) {
    if (page != nullptr)
      CAudioBufferPool::release(page);
    page = nullptr;
  }
  writePage_ = 0;
  writeOffset_ = 0;
  writeCounter_ = ringLength_;
  fresh_ = 1;
  if (tap_.crossfading == 0)
    return;
  if (tap_.queuedDelay >= 0)
    tap_.delay = tap_.queuedDelay;
  if (tap_.queuedValue != -1.0)
    tap_.value = tap_.queuedValue;
  tap_.queuedDelay = -1;
  tap_.queuedValue = -1.0;
  tap_.crossfading = 0;
  routine_ = &CDSPModDelay::processPlain;
  updateLength();
}

//==== delay

void CDSPModDelay::setDelay(i32 delay, f64 value) noexcept {
  // A new target replaces the queued one, so only the last request counts; -1 and -1.0 mean
  // nothing is queued. The ring is not refitted until the queued delay becomes active.
  if (tap_.crossfading != 0) {
    tap_.queuedDelay = delay != tap_.delay ? delay : -1;
    tap_.queuedValue = value != tap_.value ? value : -1.0;
    return;
  }
  if (delay == tap_.delay && value == tap_.value)
    return;
  if (fresh_ != 0) {
    tap_.delay = delay;
    tap_.value = value;
  } else {
    tap_.previousDelay = tap_.delay;
    tap_.delay = delay;
    tap_.queuedDelay = -1;
    tap_.previousValue = tap_.value;
    tap_.value = value;
    tap_.queuedValue = -1.0;
    startCrossfade();
  }
  updateLength();
}

void CDSPModDelay::startCrossfade() noexcept {
  const CRaisedCosineStart start = raisedCosineStart(crossfadeLength_);
  tap_.samplesLeft = crossfadeLength_;
  tap_.weight = start.weight;
  tap_.previousWeight = start.previousWeight;
  tap_.coefficient = start.coefficient;
  tap_.crossfading = 1;
  routine_ = &CDSPModDelay::processCrossfade;
}

void CDSPModDelay::stepCrossfade(i32 c) noexcept {
  // The routine caps its chunk at samplesLeft, so the count reaches zero exactly and equality is
  // enough.
  if (tap_.samplesLeft != c) {
    tap_.samplesLeft -= c;
    return;
  }
  if (tap_.queuedDelay >= 0) {
    tap_.previousDelay = tap_.delay;
    tap_.delay = tap_.queuedDelay;
    tap_.queuedDelay = -1;
    if (tap_.queuedValue != -1.0) {
      tap_.previousValue = tap_.value;
      tap_.value = tap_.queuedValue;
      tap_.queuedValue = -1.0;
    }
    startCrossfade();
  } else if (tap_.queuedValue != -1.0) {
    // A change of value alone still runs a crossfade, with both reads at the same delay, so the
    // output is the plain delayed signal.
    tap_.previousDelay = tap_.delay;
    tap_.previousValue = tap_.value;
    tap_.value = tap_.queuedValue;
    tap_.queuedValue = -1.0;
    startCrossfade();
  } else {
    tap_.crossfading = 0;
    routine_ = &CDSPModDelay::processPlain;
  }
  updateLength();
}

//==== ring

void CDSPModDelay::fillSamples(f64* dst, i32 n) const noexcept { std::fill(dst, dst + n, fillValue_); }

f64* CDSPModDelay::makePage(i32 index) noexcept {
  f64*& page = pages_[index];
  page = pool_->allocSamples(static_cast<u32>(pageLength_));
  fillSamples(page, pageLength_);
  return page;
}

inline void CDSPModDelay::readPosition(i32 delay, i32& page, i32& offset) const noexcept {
  // The write counter stays within [ring, 2 ring) and the ring holds every
  // delay in use, so r is in [0, 2 ring): its page is at most one ring on.
  const i32 r = writeCounter_ - delay;
  // With 2 pages of 1024, write page 1 and offset 100, the counter is 3172; delay 200 gives r =
  // 2972, page 2, offset 924, which wraps to page 0.
  i32 p = 0;
  if (pageShift_ >= 0) {
    p = r >> pageShift_;
    offset = r & (pageLength_ - 1);
  } else {
    p = r / pageLength_;
    offset = r % pageLength_;
  }
  page = p < pages_.count() ? p : p - pages_.count();
}

// Inline: every chunk of a block ends here, and the call would cost more than
// the step.
[[gnu::always_inline]] inline void CDSPModDelay::advanceWrite(i32 c) noexcept {
  writeCounter_ += c;
  writeOffset_ += c;
  // A chunk ends at the page border at the latest, so the offset hits the page length exactly and
  // nothing is left over.
  if (writeOffset_ < pageLength_)
    return;
  writeOffset_ = 0;
  if (++writePage_ == pages_.count()) {
    writePage_ = 0;
    // The counter would reach twice the ring length here; going back to once keeps its range.
    writeCounter_ = ringLength_;
  }
}

void CDSPModDelay::updateLength() noexcept {
  const i32 needed = tap_.crossfading != 0 ? std::max(tap_.delay, tap_.previousDelay) : tap_.delay;
  // Rounds delay plus headroom up to whole pages: with 1024-sample pages and no minimum, delay 768
  // fits one page and 769 takes two. The 256 spare samples equal the largest chunk, so writing a
  // chunk before reading never overwrites samples still to be read.
  const i32 count = (std::max(needed, minimumLength_) + pageLength_ + kHeadroom - 1) / pageLength_;
  const i32 oldCount = pages_.count();
  if (count == oldCount)
    return;
  const i32 p = pageLength_;
  const i32 o = writeOffset_;
  CPtrArray<f64> next;
  next.setCount(count);
  if (oldCount > 0) {
    // Page k behind the write page keeps its distance k: new index -k mod count.
    const i32 w = writePage_;
    f64* writePage = pages_[w];
    next[0] = writePage;
    const i32 keep = std::min(oldCount, count);
    // Adding oldCount keeps the index non-negative: going from 3 to 4 pages with w = 1, page 0
    // moves to index 3 and page 2 to index 2.
    for (i32 k = 1; k < keep; ++k)
      next[count - k] = pages_[(w - k + oldCount) % oldCount];
    // The write page's part from the write offset on holds the samples a whole
    // old ring back; in the new ring that part means a whole new ring back.
    if (count > oldCount) {
      if (writePage != nullptr) {
        f64* older = pool_->allocSamples(static_cast<u32>(p));
        fillSamples(older, o);
        std::memcpy(older + o, writePage + o, sizeof(f64) * static_cast<std::size_t>(p - o));
        next[count - oldCount] = older;
        fillSamples(writePage + o, p - o);
      }
    } else {
      if (writePage != nullptr) {
        // The page `count` pages back is the first to be dropped; its tail becomes the oldest part
        // of the smaller ring, so it is copied before the loop below releases it.
        const f64* older = pages_[(w - count + oldCount) % oldCount];
        if (older != nullptr)
          std::memcpy(writePage + o, older + o, sizeof(f64) * static_cast<std::size_t>(p - o));
        else
          fillSamples(writePage + o, p - o);
      }
      for (i32 k = count; k < oldCount; ++k) {
        f64* dropped = pages_[(w - k + oldCount) % oldCount];
        if (dropped != nullptr)
          CAudioBufferPool::release(dropped);
      }
    }
  }
  pages_ = std::move(next);
  ringLength_ = count * p;
  writePage_ = 0;
  writeCounter_ = ringLength_ + o;
}

//==== routines

void CDSPModDelay::processPlain(const f64* in, f64* out, i32 n) noexcept {
  while (n > 0) {
    i32 readPage = 0;
    i32 readOffset = 0;
    readPosition(tap_.delay, readPage, readOffset);
    const i32 c = std::min({n, pageLength_ - writeOffset_, pageLength_ - readOffset, kMaxChunk});
    // Pages start with the fill value wherever they are first touched, so
    // what was never written reads as the fill value.
    const f64* src = touchPage(readPage);
    f64* dst = touchPage(writePage_);
    // Write before reading: a delay shorter than the chunk reads what was just written.
    std::memmove(dst + writeOffset_, in, sizeof(f64) * static_cast<std::size_t>(c));
    std::memmove(out, src + readOffset, sizeof(f64) * static_cast<std::size_t>(c));
    in += c;
    out += c;
    n -= c;
    advanceWrite(c);
  }
}

void CDSPModDelay::processCrossfade(const f64* in, f64* out, i32 n) noexcept {
  while (n > 0) {
    i32 readPage = 0;
    i32 readOffset = 0;
    i32 previousPage = 0;
    i32 previousOffset = 0;
    readPosition(tap_.delay, readPage, readOffset);
    readPosition(tap_.previousDelay, previousPage, previousOffset);
    const i32 c = std::min({n, pageLength_ - writeOffset_, pageLength_ - readOffset, pageLength_ - previousOffset,
                            kMaxChunk, tap_.samplesLeft});
    const f64* current = touchPage(readPage) + readOffset;
    const f64* previous = touchPage(previousPage) + previousOffset;
    f64* dst = touchPage(writePage_);
    std::memmove(dst + writeOffset_, in, sizeof(f64) * static_cast<std::size_t>(c));
    f64 w = tap_.weight;
    f64 pw = tap_.previousWeight;
    const f64 k = tap_.coefficient;
    for (i32 i = 0; i < c; ++i) {
      // The two weights sum to 1. With L = 4, w runs 0.5, 0.354, 0, -0.354, so the previous delay
      // weighs 1, 0.854, 0.5, 0.146 and fades out.
      out[i] = (w + 0.5) * previous[i] + (0.5 - w) * current[i];
      const f64 next = k * w - pw;
      pw = w;
      w = next;
    }
    tap_.weight = w;
    tap_.previousWeight = pw;
    in += c;
    out += c;
    n -= c;
    advanceWrite(c);
    // Needs the advanced write offset, because a resize in here rotates the pages around it. Both
    // read positions are computed afresh in the next round.
    stepCrossfade(c);
    if (tap_.crossfading == 0) {
      // The changed routine_ takes effect only at the next processBlock, so the rest of this block
      // goes to the plain routine here.
      processPlain(in, out, n);
      return;
    }
  }
}

} // namespace kel
