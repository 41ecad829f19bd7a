// Curve CSV files of the control surface: the rows a file gives, loading
// them into a layer as one undo step, saving and loading back in both
// layouts, and saves that fail.

#include "Other/Csv/CCSVTable.h"
#include "UI/Surface/CControlSurfaceCsv.h"

#include "CControlSurfaceTestSupport.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace kel::bindingtest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh folder per test.
std::string tempFolder(const char* name) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "surface-csv" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

CError* fileEvent(CControlSurface* s, bool save, const std::string& folder, const std::string& file) {
  CAttrMap data;
  data.findOrInsert(CString("path"))->value.setText(CString(folder.c_str()));
  data.findOrInsert(CString("filename"))->value.setText(CString(file.c_str()));
  return save ? s->onPerformCsvSave(&data) : s->onPerformCsvLoad(&data);
}

} // namespace

// What a table gives in each layout: end points, snapping, merging, ranges,
// dropped rows and the layer's maximum.
TEST(CControlSurfaceCsv, RowsBecomeRecords) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    i32 format;
    i32 maximum;
    std::vector<std::pair<f64, std::string>> expected; // x and y text (layout 1) or gain as text (layout 2)
  };
  const std::vector<Case> cases = {
      {"one row gains both end points", {"1000;3"}, 1, -1, {{20.0, "0.0"}, {1000.0, "3"}, {20000.0, "0.0"}}},
      {"rows near 20 Hz snap to it, the last in x order wins",
       {"19.95;1", "20.05;2"},
       1,
       -1,
       {{20.0, "2"}, {20000.0, "0.0"}}},
      {"rows closer than 0.1 Hz merge", {"1000;1", "1000.05;2"}, 1, -1, {{20.0, "0.0"}, {1000.05, "2"}, {20000.0, "0.0"}}},
      {"layout 1 ends at 20 kHz", {"25000;4", "500;1"}, 1, -1, {{20.0, "0.0"}, {500.0, "1"}, {20000.0, "0.0"}}},
      {"comments, blank lines, one cell, no number",
       {"# header", "", "7", "abc;1", "300;2 # note", "\"400\";\"-1,5\""},
       1,
       -1,
       {{20.0, "0.0"}, {300.0, "2"}, {400.0, "-1,5"}, {20000.0, "0.0"}}},
      {"a row of one cell at an end does not stand for it", {"20.0", "20000"}, 1, -1, {{20.0, "0.0"}, {20000.0, "0.0"}}},
      {"more rows than the layer holds keep the lowest", {"100;1", "200;2", "300;3"}, 1, 2, {{20.0, "0.0"}, {100.0, "1"}}},
      {"layout 2 keeps rows up to 96 kHz", {"25000;4;1", "96000;1;1", "96000.5;1;1", "19;1;1"}, 2, -1,
       {{25000.0, "4"}, {96000.0, "1"}}},
      {"layout 2 drops rows whose gain or bandwidth is no number", {"100;x;1", "200;1;y", "300;2"}, 2, -1, {}},
      {"layout 2 keeps to the maximum too", {"300;3;1", "100;1;1", "200;2;1"}, 2, 2, {{100.0, "1"}, {200.0, "2"}}},
      {"other layouts give nothing", {"1000;3"}, 3, -1, {}},
      {"numbers that are not finite are no numbers", {"1e400;1;1", "nan;1;1", "50;inf;1"}, 2, -1, {}},
  };
  for (const Case& c : cases) {
    CCSVTable table;
    for (const char* line : c.lines)
      table.addLine(CString(line));
    std::vector<CControlSurfaceCsv::CRecord> records;
    CControlSurfaceCsv::readRecords(table, c.format, c.maximum, 0.25, records);
    std::vector<std::pair<f64, std::string>> got;
    for (const auto& r : records) {
      if (c.format == 1) {
        got.emplace_back(r.x, r.yText.toStdString());
      } else {
        std::ostringstream gain;
        gain << r.gain;
        got.emplace_back(r.x, gain.str());
      }
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }

  // Layout 2: a missing dyn cell takes the caller's default, a missing filter mode "Peaking".
  CCSVTable table;
  table.addLine(CString("100;1;0.5"));
  table.addLine(CString("200;2;0.7;0.9;Low Shelf"));
  std::vector<CControlSurfaceCsv::CRecord> records;
  CControlSurfaceCsv::readRecords(table, 2, -1, 0.25, records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dyn, 0.25);
  EXPECT_EQ(records[0].filterMode.toStdString(), "Peaking");
  EXPECT_EQ(records[0].bw, 0.5);
  EXPECT_EQ(records[1].dyn, 0.9);
  EXPECT_EQ(records[1].filterMode.toStdString(), "Low Shelf");
}

TEST(CControlSurfaceCsv, FolderAndFileAreJoinedWithOneSeparator) {
  for (const auto& [folder, file, path] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"/tmp/x", "a.csv", "/tmp/x/a.csv"}, {"/tmp/x/", "a.csv", "/tmp/x/a.csv"}, {"", "a.csv", "a.csv"}})
    EXPECT_EQ(CControlSurfaceCsv::joinPath(CString(folder), CString(file)).toStdString(), path) << folder;
}

// Layout 1 into a simple-xy curve of (frequency, gain) points: one row gives
// three points, as one undo record; saving and loading again gives them back.
TEST_F(CControlSurfaceTest, CsvLayoutOneLoadsAndRoundTrips) {
  bridge("curve-eq");
  CControlSurface* s = surface({{"curve",
                                 {{"is-editable", "true"}, {"min-max-x", "ui.min-max-freq"}, {"min-max-y", "ui.min-max-gain"}},
                                 {{"ui-param-xy", "curve-eq"}},
                                 {}}},
                               {{"is-simple-xy-param-mode", "true"}, {"csv-table-format", "1"}});
  const std::string folder = tempFolder("layout1");
  writeFile(folder + "/one.csv", "1000;3\r\n");
  const size_t records = history().size();
  ASSERT_EQ(take(fileEvent(s, false, folder, "one.csv")), ""); // no '/' between them: it is added
  drain();
  CUIParam* r = writer("curve-eq");
  ASSERT_EQ(r->getElementCount(), 3);
  // The gain's plain value is a factor: 0 dB is 1, 3 dB 10^(3/20).
  const f64 expected[3][2] = {{20.0, 1.0}, {1000.0, std::pow(10.0, 3.0 / 20.0)}, {20000.0, 1.0}};
  for (i32 i = 0; i < 3; ++i) {
    EXPECT_NEAR(r->getPlainValue(i)[0], expected[i][0], 1e-6) << i;
    EXPECT_NEAR(r->getPlainValue(i)[1], expected[i][1], 1e-9) << i;
  }
  EXPECT_EQ(s->getLayer(0)->pointCount, 3);
  // One record; with one parameter changed the undo group names it instead of the given title.
  ASSERT_EQ(history().size(), records + 1);
  EXPECT_EQ(history().back(), "audio.modMain.curve-eq change");

  ASSERT_EQ(take(fileEvent(s, true, folder + "/", "saved.csv")), "");
  EXPECT_EQ(readFile(folder + "/saved.csv"), "20.00;0.00\r\n1000.00;3.00\r\n20000.00;0.00\r\n");
  EXPECT_EQ(history().size(), records + 1); // a save is no undo step

  writeFile(folder + "/other.csv", "100;-6\r\n5000;6\r\n");
  ASSERT_EQ(take(fileEvent(s, false, folder, "other.csv")), "");
  drain();
  ASSERT_EQ(r->getElementCount(), 4);
  ASSERT_EQ(take(fileEvent(s, false, folder, "saved.csv")), "");
  drain();
  ASSERT_EQ(r->getElementCount(), 3);
  for (i32 i = 0; i < 3; ++i) {
    EXPECT_NEAR(r->getPlainValue(i)[0], expected[i][0], 1e-6) << i;
    EXPECT_NEAR(r->getPlainValue(i)[1], expected[i][1], 1e-9) << i;
  }
}

// Layout 2 over the product's bands: x, gain, bandwidth and filter mode go
// out as the converters' exact texts and come back the same.
TEST_F(CControlSurfaceTest, CsvLayoutTwoRoundTrips) {
  CControlSurface* s = productSurface({{"csv-table-format", "2"}});
  write("eq-band-count", {{0, 3}});
  write("eq-freq", {{0, 100.0}, {1, 1000.0}, {2, 8000.0}});
  write("eq-gain", {{0, 2.0}, {1, 0.5}, {2, 1.0}}); // stored as factors
  write("eq-bw", {{0, 0.5}, {1, 1.0}, {2, 3.0}});
  write("eq-mode", {{0, 1}, {1, 2}, {2, 3}});
  const std::vector<std::vector<f64>> before = {group("eq-freq", 0), group("eq-gain", 0), group("eq-bw", 0),
                                                group("eq-mode", 0)};
  const std::string folder = tempFolder("layout2");
  ASSERT_EQ(take(fileEvent(s, true, folder, "bands.csv")), "");
  const std::string saved = readFile(folder + "/bands.csv");
  EXPECT_EQ(saved.substr(0, saved.find("\r\n")).rfind("100.00;6.02;0.500;;", 0), 0u) << saved;

  write("eq-band-count", {{0, 2}});
  write("eq-freq", {{0, 50.0}, {1, 60.0}});
  const size_t records = history().size();
  ASSERT_EQ(take(fileEvent(s, false, folder, "bands.csv")), "");
  drain();
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{3});
  const std::vector<std::vector<f64>> after = {group("eq-freq", 0), group("eq-gain", 0), group("eq-bw", 0),
                                               group("eq-mode", 0)};
  for (size_t p = 0; p < before.size(); ++p)
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(after[p][i], before[p][i], 1e-3 * std::fabs(before[p][i])) << p << " " << i;
  ASSERT_EQ(history().size(), records + 1);
  EXPECT_EQ(history().back().rfind("CSV file load", 0), 0u) << history().back();
}

// A layer takes at most its maximum count; a layout of 0 switches files off.
TEST_F(CControlSurfaceTest, CsvLoadKeepsToTheLayerAndTheLayout) {
  CControlSurface* s = productSurface({{"csv-table-format", "2"}});
  const std::string folder = tempFolder("limits");
  writeFile(folder + "/xo.csv", "300;0;1\r\n100;0;1\r\n200;0;1\r\n");
  s->setCurrentLayer(1); // the crossover layer holds two points
  ASSERT_EQ(take(fileEvent(s, false, folder, "xo.csv")), "");
  drain();
  EXPECT_EQ(group("xo-count", 0), std::vector<f64>{2});
  const std::vector<f64> freqs = group("xo-freq", 0);
  ASSERT_GE(freqs.size(), 2u);
  EXPECT_NEAR(freqs[0], 100.0, 1e-6);
  EXPECT_NEAR(freqs[1], 200.0, 1e-6);

  // The crossover layer has no y range: a save writes nothing and reports nothing.
  stage<CObject>(s, "ui:view-command", "save-failed", {{"on-event", "error-csv-save"}, {"toggle-attr", "save-failed"}});
  ASSERT_EQ(take(fileEvent(s, true, folder, "xo-saved.csv")), "");
  EXPECT_FALSE(std::filesystem::exists(folder + "/xo-saved.csv"));
  EXPECT_EQ(s->getAttrInt("save-failed"), 0);

  ASSERT_EQ(take(s->setAttrText(CString("csv-table-format"), CString("0"), true)), "");
  const size_t records = history().size();
  writeFile(folder + "/xo.csv", "400;0;1\r\n");
  ASSERT_EQ(take(fileEvent(s, false, folder, "xo.csv")), "");
  ASSERT_EQ(take(fileEvent(s, true, folder, "none.csv")), "");
  drain();
  EXPECT_NEAR(group("xo-freq", 0)[0], 100.0, 1e-6);
  EXPECT_FALSE(std::filesystem::exists(folder + "/none.csv"));
  EXPECT_EQ(history().size(), records);
}

// A missing file runs "error-csv-load" and leaves the layer; a save that
// fails half-way runs "error-csv-save" and leaves the old file whole.
TEST_F(CControlSurfaceTest, CsvFailuresReportAndKeepWhatWasThere) {
  CControlSurface* s = productSurface({{"csv-table-format", "2"}});
  stage<CObject>(s, "ui:view-command", "load-failed", {{"on-event", "error-csv-load"}, {"toggle-attr", "load-failed"}});
  stage<CObject>(s, "ui:view-command", "save-failed", {{"on-event", "error-csv-save"}, {"toggle-attr", "save-failed"}});
  write("eq-band-count", {{0, 3}});
  const std::vector<f64> freqs = group("eq-freq", 0);
  const std::string folder = tempFolder("failures");

  ASSERT_EQ(take(fileEvent(s, false, folder, "missing.csv")), "");
  drain();
  EXPECT_EQ(s->getAttrInt("load-failed"), 1);
  EXPECT_EQ(group("eq-freq", 0), freqs);
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{3});

  ASSERT_EQ(take(fileEvent(s, true, folder + "/no-such-folder", "x.csv")), "");
  EXPECT_EQ(s->getAttrInt("save-failed"), 1);

  // The file system refuses all but a few bytes: the new table never replaces the old one.
  const std::string old = "1000.00;0.00;1.000\r\n";
  writeFile(folder + "/keep.csv", old);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  CError* error = fileEvent(s, true, folder, "keep.csv");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_EQ(take(error), "");
  EXPECT_EQ(s->getAttrInt("save-failed"), 0); // toggled a second time
  EXPECT_EQ(readFile(folder + "/keep.csv"), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "no temporary left behind";
}

} // namespace kel::bindingtest
