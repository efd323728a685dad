#include "edit/edit_validation.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::edit {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kCoordinates = "Canvas coordinates must be finite and within +/-1,000,000";
const std::string kExtents = "Canvas width/height must be finite and in (0,20000]";
const std::string kColors = "Colors must be CSS hex strings or {light, dark} hex colors";
const std::string kExplicitUrl = "External links must be explicit http:// or https:// URLs without whitespace";
const std::string kCredentials = "External links require a host and must not contain credentials";
const std::string kMember = "Duplicate, deleted or self-referencing frame member: ";

Stroke stroke(std::string id, size_t points = 1) {
  return Stroke{.id = std::move(id), .points = std::vector<std::vector<double>>(points, {0, 0})};
}
Curve curve(std::string id = "c") { return Curve{.id = std::move(id), .source = {0, 0}, .target = {1, 0}}; }
Frame frame(std::string id = "f") { return Frame{.id = std::move(id), .title = "T", .bounds = {0, 0, 100, 100}}; }
Link link(std::string url) {
  return Link{.id = "l", .target = LinkTarget{LinkTarget::External{std::move(url)}}, .position = {0, 0}};
}
Media media(std::string id = "m") { return Media{.id = std::move(id), .file_path = "a.png", .position = {0, 0}}; }
std::vector<std::string> ids(const std::string& prefix, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// An edit of one document holding one small stroke, changed by each case.
EditCanvas edit() { return EditCanvas{.workspace_id = "w", .document_id = "d", .strokes = {stroke("s")}}; }

std::string outcome(const EditCanvas& request) {
  const auto checked = validate_edit(request);
  return checked ? "ok" : checked.error().chain();
}

struct Case {
  std::string name;
  void (*change)(EditCanvas&);
  std::string expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EditCanvas request = edit();
    c.change(request);
    EXPECT_EQ(outcome(request), c.expected) << c.name;
  }
}

TEST(ValidateEdit, DocumentIdAndObjectCounts) {
  expect_cases({
      {"128-byte document id", [](EditCanvas& e) { e.document_id = std::string(128, 'd'); }, "ok"},
      {"129-byte document id", [](EditCanvas& e) { e.document_id = std::string(129, 'd'); }, "Invalid document ID"},
      {"document id with a dot", [](EditCanvas& e) { e.document_id = "a.b"; }, "Invalid document ID"},
      {"bad document id before an empty edit",
       [](EditCanvas& e) {
         e.document_id = "";
         e.strokes.clear();
       },
       "Invalid document ID"},
      {"nothing to do", [](EditCanvas& e) { e.strokes.clear(); }, "Supply objects to upsert or deleteIds"},
      {"999 objects and 1 delete",
       [](EditCanvas& e) {
         for (const auto& id : ids("t", 998)) e.strokes.push_back(stroke(id));
         e.delete_ids = {"gone"};
         e.confirm_delete = true;
       },
       "ok"},
      {"1000 objects and 1 delete",
       [](EditCanvas& e) {
         for (const auto& id : ids("t", 999)) e.strokes.push_back(stroke(id));
         e.delete_ids = {"gone"};
         e.confirm_delete = true;
       },
       "At most 1000 canvas objects per edit"},
      {"1000 deletes alone",
       [](EditCanvas& e) {
         e.strokes.clear();
         e.delete_ids = ids("x", 1000);
         e.confirm_delete = true;
       },
       "ok"},
      {"1001 deletes alone",
       [](EditCanvas& e) {
         e.strokes.clear();
         e.delete_ids = ids("x", 1001);
         e.confirm_delete = true;
       },
       "At most 1000 canvas objects per edit"},
  });
}

TEST(ValidateEdit, DiagramAndMediaChecksComeBeforeTheEditsOwnIdRule) {
  expect_cases({
      {"201 nodes",
       [](EditCanvas& e) {
         for (const auto& id : ids("n", 201)) e.nodes.push_back(Node{.id = id, .text = ""});
       },
       "At most 200 nodes and 500 edges per call"},
      {"a node id the diagram rule refuses", [](EditCanvas& e) { e.nodes.push_back(Node{.id = "a b"}); },
       "Invalid surface element ID: a b"},
      {"21 media items", [](EditCanvas& e) { e.media.assign(21, media()); }, "At most 20 media files per call"},
      {"media fault before duplicate ids",
       [](EditCanvas& e) {
         e.media = {media("s")};
         e.media[0].file_path = "";
       },
       "Invalid media filePath"},
  });
}

TEST(ValidateEdit, EveryIdOnceAcrossKindsAndDeletions) {
  expect_cases({
      {"stroke and frame share an id", [](EditCanvas& e) { e.frames = {frame("s")}; },
       "Duplicate or both upserted/deleted ID: s"},
      {"node and media share an id",
       [](EditCanvas& e) {
         e.nodes = {Node{.id = "x"}};
         e.media = {media("x")};
       },
       "Duplicate or both upserted/deleted ID: x"},
      {"upserted and deleted",
       [](EditCanvas& e) {
         e.delete_ids = {"s"};
         e.confirm_delete = true;
       },
       "Duplicate or both upserted/deleted ID: s"},
      {"deleted twice",
       [](EditCanvas& e) {
         e.delete_ids = {"a", "a"};
         e.confirm_delete = true;
       },
       "Duplicate or both upserted/deleted ID: a"},
      {"invalid object id", [](EditCanvas& e) { e.curves = {curve("c/1")}; }, "Invalid canvas ID: c/1"},
      {"invalid delete id",
       [](EditCanvas& e) {
         e.delete_ids = {""};
         e.confirm_delete = true;
       },
       "Invalid canvas ID: "},
      {"ids are case sensitive", [](EditCanvas& e) { e.strokes.push_back(stroke("S")); }, "ok"},
      {"deletes without confirmation",
       [](EditCanvas& e) {
         e.strokes.clear();
         e.delete_ids = {"a", "b", "c"};
       },
       "Deleting canvas objects requires confirmDelete=true"},
      {"ids checked before the confirmation",
       [](EditCanvas& e) {
         e.strokes.clear();
         e.delete_ids = {"a", "b", "a"};
       },
       "Duplicate or both upserted/deleted ID: a"},
      {"confirmation before strokes",
       [](EditCanvas& e) {
         e.strokes[0].points.clear();
         e.delete_ids = {"a"};
       },
       "Deleting canvas objects requires confirmDelete=true"},
  });
}

TEST(ValidateEdit, StrokeLimits) {
  expect_cases({
      {"no points", [](EditCanvas& e) { e.strokes = {stroke("s", 0)}; }, "A stroke requires 1..5000 points"},
      {"5000 points", [](EditCanvas& e) { e.strokes = {stroke("s", 5000)}; }, "ok"},
      {"5001 points", [](EditCanvas& e) { e.strokes = {stroke("s", 5001)}; }, "A stroke requires 1..5000 points"},
      {"width 0.5", [](EditCanvas& e) { e.strokes[0].line_width = 0.5; }, "ok"},
      {"width 64", [](EditCanvas& e) { e.strokes[0].line_width = 64; }, "ok"},
      {"width 0.49", [](EditCanvas& e) { e.strokes[0].line_width = 0.49; }, "Pen lineWidth must be in 0.5..64"},
      {"width 64.5", [](EditCanvas& e) { e.strokes[0].line_width = 64.5; }, "Pen lineWidth must be in 0.5..64"},
      {"width NaN", [](EditCanvas& e) { e.strokes[0].line_width = kNaN; }, "Pen lineWidth must be in 0.5..64"},
      {"bad colour", [](EditCanvas& e) { e.strokes[0].color = Color{Color::Solid{"#12"}}; }, kColors},
      {"colour before points",
       [](EditCanvas& e) {
         e.strokes[0].color = Color{Color::Theme{"#fff", "white"}};
         e.strokes[0].points = {{0}};
       },
       kColors},
      {"point of four numbers", [](EditCanvas& e) { e.strokes[0].points = {{0, 0, 0, 0}}; },
       "Stroke points must be [x,y] or [x,y,pressure]"},
      {"point of one number", [](EditCanvas& e) { e.strokes[0].points = {{0, 0}, {0}}; },
       "Stroke points must be [x,y] or [x,y,pressure]"},
      {"corner coordinates", [](EditCanvas& e) { e.strokes[0].points = {{1e6, -1e6}, {-1e6, 1e6}}; }, "ok"},
      {"x past the limit", [](EditCanvas& e) { e.strokes[0].points = {{1000000.01, 0}}; }, kCoordinates},
      {"infinite y", [](EditCanvas& e) { e.strokes[0].points = {{0, kInf}}; }, kCoordinates},
      {"pressure 0 and 1", [](EditCanvas& e) { e.strokes[0].points = {{0, 0, 0}, {0, 0, 1}}; }, "ok"},
      {"pressure above 1", [](EditCanvas& e) { e.strokes[0].points = {{0, 0, 1.01}}; }, "Pressure must be in 0..1"},
      {"negative pressure", [](EditCanvas& e) { e.strokes[0].points = {{0, 0, -0.1}}; }, "Pressure must be in 0..1"},
      {"NaN pressure", [](EditCanvas& e) { e.strokes[0].points = {{0, 0, kNaN}}; }, "Pressure must be in 0..1"},
      {"coordinates before pressure", [](EditCanvas& e) { e.strokes[0].points = {{kNaN, 0, 2}}; }, kCoordinates},
      {"50000 points in ten strokes",
       [](EditCanvas& e) {
         e.strokes.clear();
         for (const auto& id : ids("s", 10)) e.strokes.push_back(stroke(id, 5000));
       },
       "ok"},
      {"55000 points in eleven strokes",
       [](EditCanvas& e) {
         e.strokes.clear();
         for (const auto& id : ids("s", 11)) e.strokes.push_back(stroke(id, 5000));
       },
       "At most 50000 pen points per call"},
      {"each stroke before the total",
       [](EditCanvas& e) {
         e.strokes.clear();
         for (const auto& id : ids("s", 11)) e.strokes.push_back(stroke(id, 5000));
         e.strokes.back().line_width = 100;
       },
       "Pen lineWidth must be in 0.5..64"},
  });
}

TEST(ValidateEdit, CurveLimits) {
  expect_cases({
      {"a curve", [](EditCanvas& e) { e.curves = {curve()}; }, "ok"},
      {"source x past the limit",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].source[0] = -1e7;
       },
       kCoordinates},
      {"target y infinite",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].target[1] = kInf;
       },
       kCoordinates},
      {"equal ends reported before a bad width",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].target = {0, 0};
         e.curves[0].stroke_width = 0;
       },
       "Curve endpoints must differ"},
      {"ends differing in y only",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].target = {0, 5};
       },
       "ok"},
      {"width 0.5 and 64",
       [](EditCanvas& e) {
         e.curves = {curve("c1"), curve("c2")};
         e.curves[0].stroke_width = 0.5;
         e.curves[1].stroke_width = 64;
       },
       "ok"},
      {"width 0.4",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].stroke_width = 0.4;
       },
       "Curve strokeWidth must be in 0.5..64"},
      {"label colour before the label",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].label_color = Color{Color::Solid{"red"}};
         e.curves[0].label = std::string(2001, 'x');
       },
       kColors},
      {"2000-byte label",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].label = std::string(2000, 'x');
       },
       "ok"},
      {"2001-byte label",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].label = std::string(2001, 'x');
       },
       "Element label is longer than 2000 UTF-8 bytes: c"},
      {"bad stroke colour",
       [](EditCanvas& e) {
         e.curves = {curve()};
         e.curves[0].stroke = Color{Color::Solid{"#1234567"}};
       },
       kColors},
  });
}

TEST(ValidateEdit, FrameLimits) {
  expect_cases({
      {"a frame", [](EditCanvas& e) { e.frames = {frame()}; }, "ok"},
      {"width 20000",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].bounds[2] = 20000;
       },
       "ok"},
      {"width 0",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].bounds[2] = 0;
       },
       kExtents},
      {"negative height",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].bounds[3] = -5;
       },
       kExtents},
      {"coordinates before extents",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].bounds = {0, kNaN, 0, 0};
       },
       kCoordinates},
      {"2000-byte title",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].title = std::string(2000, 't');
       },
       "ok"},
      {"2001-byte title",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].title = std::string(2001, 't');
       },
       "Frame title must be at most 2000 UTF-8 bytes"},
      {"bad background",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].background = Color{Color::Solid{"transparent"}};
       },
       kColors},
      {"empty child list",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].child_ids = std::vector<std::string>{};
       },
       "ok"},
      {"1000 children",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].child_ids = ids("c", 1000);
       },
       "ok"},
      {"1001 children",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].child_ids = ids("c", 1001);
       },
       "At most 1000 children per frame"},
      {"invalid child",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].child_ids = std::vector<std::string>{"ok", "not ok", "f"};
       },
       "Invalid frame member ID: not ok"},
      {"child listed twice",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].child_ids = std::vector<std::string>{"a", "b", "a"};
       },
       kMember + "a"},
      {"frame in itself",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].child_ids = std::vector<std::string>{"s", "f"};
       },
       kMember + "f"},
      {"child deleted in the same edit",
       [](EditCanvas& e) {
         e.frames = {frame()};
         e.frames[0].child_ids = std::vector<std::string>{"gone"};
         e.delete_ids = {"gone"};
         e.confirm_delete = true;
       },
       kMember + "gone"},
      {"the same child in two frames is left to the canvas check",
       [](EditCanvas& e) {
         e.frames = {frame("f1"), frame("f2")};
         e.frames[0].child_ids = std::vector<std::string>{"s"};
         e.frames[1].child_ids = std::vector<std::string>{"s"};
       },
       "ok"},
  });
}

TEST(ValidateEdit, LinkLimitsAndAddresses) {
  const std::string host_4096 = "https://example.com/" + std::string(4096 - 20, 'p');
  ASSERT_EQ(host_4096.size(), 4096u);
  // A label past the 1000 code points at which ICU's Punycode encoder stops.
  const std::string long_label = "https://\xC3\xA9" + std::string(1000, 'x');
  struct UrlCase {
    std::string url;
    std::string expected;
  };
  const UrlCase urls[] = {
      {"https://example.com/a?b#c", "ok"},
      {"http://example.com", "ok"},
      {host_4096, "ok"},
      {host_4096 + "p", kExplicitUrl},
      {long_label + "/", "ok"},
      {long_label + "\xE2\x80\x8D/", "Invalid external link URL: host is not a valid domain"},
      {"", kExplicitUrl},
      {"HTTPS://example.com/", kExplicitUrl},
      {"Http://example.com/", kExplicitUrl},
      {"ftp://example.com/", kExplicitUrl},
      {"mailto:a@example.com", kExplicitUrl},
      {"https:example.com", kExplicitUrl},
      {"https://exa\tmple.com/", kExplicitUrl},
      {"https://example.com/\n", kExplicitUrl},
      {"https://example.com/a b", kExplicitUrl},
      {"https://example.com/\xC2\xA0", kExplicitUrl},
      {"https://example.com/\xE3\x80\x80", kExplicitUrl},
      {"https://example.com/\xE2\x80\xA8", kExplicitUrl},
      {"https://example.com/\xC2\x85", kExplicitUrl},
      {"https://example.com/\xE2\x80\x8B", "ok"},  // a zero-width space is no white space
      {"https://user@example.com/", kCredentials},
      {"https://:secret@example.com/", kCredentials},
      {"https://user:secret@example.com/", kCredentials},
      {"http://@example.com/", "ok"},
      {"http:///example.com", "ok"},
      {"https://0x7f.1/", "ok"},
      {"http://999.1.1.1/", "Invalid external link URL: IPv4 address part exceeds 255"},
      {"http://1.2.3.4.5/", "Invalid external link URL: IPv4 address has more than four parts"},
      {"https://example.com:65536/", "Invalid external link URL: port is out of range"},
      {"https://[::1/", "Invalid external link URL: IPv6 address is not closed"},
      {"http://", "Invalid external link URL: URL has no host"},
      {"http://user@", "Invalid external link URL: URL has credentials but no host"},
  };
  for (const auto& c : urls) {
    EditCanvas request = edit();
    request.links = {link(c.url)};
    EXPECT_EQ(outcome(request), c.expected) << c.url;
  }

  const auto parse_failure = [] {
    EditCanvas request = edit();
    request.links = {link("http://999.1.1.1/")};
    return validate_edit(request).error();
  }();
  EXPECT_EQ(parse_failure.message(), "Invalid external link URL");
  EXPECT_EQ(parse_failure.causes(), (std::vector<std::string>{"IPv4 address part exceeds 255"}));

  expect_cases({
      {"position past the limit",
       [](EditCanvas& e) {
         e.links = {link("https://example.com")};
         e.links[0].position = {0, 2e6};
       },
       kCoordinates},
      {"zero size",
       [](EditCanvas& e) {
         e.links = {link("https://example.com")};
         e.links[0].size = Pair{0, 10};
       },
       kExtents},
      {"2000-byte title and 4000-byte description",
       [](EditCanvas& e) {
         e.links = {link("https://example.com")};
         e.links[0].title = std::string(2000, 't');
         e.links[0].description = std::string(4000, 'd');
       },
       "ok"},
      {"2001-byte title",
       [](EditCanvas& e) {
         e.links = {link("https://example.com")};
         e.links[0].title = std::string(2001, 't');
       },
       "Link title/description is too long"},
      {"4001-byte description",
       [](EditCanvas& e) {
         e.links = {link("https://example.com")};
         e.links[0].description = std::string(4001, 'd');
       },
       "Link title/description is too long"},
      {"lengths before the address",
       [](EditCanvas& e) {
         e.links = {link("ftp://x")};
         e.links[0].title = std::string(2001, 't');
       },
       "Link title/description is too long"},
      {"document target",
       [](EditCanvas& e) {
         e.links = {link("")};
         e.links[0].target = LinkTarget{LinkTarget::Document{"doc-1"}};
       },
       "ok"},
      {"invalid document target",
       [](EditCanvas& e) {
         e.links = {link("")};
         e.links[0].target = LinkTarget{LinkTarget::Document{"doc 1"}};
       },
       "Invalid link documentId"},
  });
}

TEST(ValidateEdit, KindsAreCheckedInTheirOrder) {
  EditCanvas request = edit();
  request.strokes[0].line_width = 0;
  request.curves = {curve()};
  request.curves[0].target = request.curves[0].source;
  request.frames = {frame()};
  request.frames[0].title = std::string(2001, 't');
  request.links = {link("ftp://x")};
  EXPECT_EQ(outcome(request), "Pen lineWidth must be in 0.5..64");
  request.strokes[0].line_width = 1;
  EXPECT_EQ(outcome(request), "Curve endpoints must differ");
  request.curves[0].target = {5, 5};
  EXPECT_EQ(outcome(request), "Frame title must be at most 2000 UTF-8 bytes");
  request.frames[0].title = "";
  EXPECT_EQ(outcome(request), kExplicitUrl);
  request.links[0] = link("https://example.com");
  EXPECT_EQ(outcome(request), "ok");
}

TEST(EditObjectIds, ListsEveryKindInItsOrder) {
  EditCanvas request{.document_id = "d"};
  request.media = {media("m1")};
  request.links = {link("https://example.com")};
  request.frames = {frame("f1"), frame("f2")};
  request.curves = {curve("c1")};
  request.strokes = {stroke("s1")};
  request.edges = {Edge{.id = "e1"}};
  request.nodes = {Node{.id = "n1"}, Node{.id = "n2"}};
  request.delete_ids = {"d1"};
  EXPECT_EQ(edit_object_ids(request),
            (std::vector<std::string_view>{"n1", "n2", "e1", "s1", "c1", "f1", "f2", "l", "m1"}));
  EXPECT_TRUE(edit_object_ids(EditCanvas{}).empty());
}

}  // namespace
}  // namespace ostrel::edit
