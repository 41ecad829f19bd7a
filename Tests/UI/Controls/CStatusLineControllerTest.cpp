// The hint line jumps to the other edge whenever the mouse enters it.

#include "UI/Controls/CStatusLineController.h"

#include "CButtonTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

using CStatusLineControllerTest = CButtonTest;

TEST_F(CStatusLineControllerTest, EnteringMovesTheLineAcross) {
  struct Case {
    const char* declared;
    Lines placements;
  };
  i32 n = 0;
  for (const Case& c : {Case{"bottom", {"top", "bottom", "top"}}, Case{"overlay", {"bottom", "top", "bottom"}}}) {
    SCOPED_TRACE(c.declared);
    CStatusLineController* line = nullptr;
    ASSERT_EQ(create(line, root_, "ui:status-line-controller", ("line" + std::to_string(n++)).c_str(),
                     {{"placement", c.declared}, {"is-click-through", "true"}}),
              "");
    bind(line, "mouse-enter", "enter");
    Lines seen;
    for (std::size_t i = 0; i < c.placements.size(); ++i) {
      ASSERT_EQ(run(line, "mouse-enter"), "");
      seen.push_back(line->getAttrString("placement").toStdString());
    }
    EXPECT_EQ(seen, c.placements);
    // The frame's own commands still run.
    EXPECT_EQ(probe_->take(), (Lines{"enter", "enter", "enter"}));
  }
}

} // namespace
} // namespace kel::test
