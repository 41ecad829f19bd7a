#include "UI/Meters/CRulerArea.h"

#include "UI/Views/CViewColorTable.h"

namespace kel {

CRulerArea::~CRulerArea() {
  while (!captions_.empty())
    captions_.pop_back();
}

CError* CRulerArea::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  CViewColorTable* table = getColorTable();
  if (table == nullptr)
    return nullptr;
  const CString name = getAttrString("text-color");
  if (table->colorNames.count() == 0)
    table->colorNames.add(CString());
  if (!(table->colorNames[0] == name)) {
    table->colorNames[0] = name;
    table->dirty = true;
  }
  return nullptr;
}

CCaptionText& CRulerArea::addCaption() {
  captions_.push_back(std::make_unique<CCaptionText>());
  return *captions_.back();
}

void CRulerArea::removeFirstCaption() {
  if (!captions_.empty())
    captions_.erase(captions_.begin());
}

bool CRulerArea::prepareDraw() {
  for (const auto& caption : captions_)
    if (!caption->buildRuns())
      return false;
  return true;
}

void CRulerArea::draw(CWindowRendererThread& job) {
  for (const auto& caption : captions_)
    caption->drawImages(*job.target, job.originX, job.originY, job.clip);
}

} // namespace kel
