/*
 * Tests how XML shared types render as markup. Elements, fragments and text nodes are built from
 * preliminary values, appended under the root fragment "f" of the fixture's document, and read
 * back with get_string. The helpers build format attribute maps, XML attribute lists, delta insert
 * steps and single-insert text nodes. append places each child last by inserting at the parent's
 * current length. Each test opens its own write transaction on the fixture document. The cases
 * cover attribute order and removal, formatting written as tags, faults, insertion by index, a
 * copy reached through sync, and very deep nesting.
 */
#include "crdt/types/xml.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/types/map.h"
#include "shared_types_fixture.h"

namespace crdt {
namespace {

using testing::make_doc;

// insert_or_assign keeps the last value when a key is given twice.
FormatAttributes attrs(std::initializer_list<std::pair<std::string_view, Any>> entries) {
  FormatAttributes out;
  for (const auto& [key, value] : entries) out.insert_or_assign(make_shared_string(key), value);
  return out;
}

XmlAttributesPrelim xml_attrs(std::initializer_list<std::pair<std::string_view, std::string>> entries) {
  XmlAttributesPrelim out;
  for (const auto& [name, value] : entries) out.set(name, value);
  return out;
}

// With no attributes the step's attribute map stays nullopt, so an unformatted insert carries no
// map rather than an empty one.
DeltaPrelim::Step insert(In value, FormatAttributes attributes = {}) {
  DeltaPrelim::Insert step{std::move(value), std::nullopt};
  if (!attributes.empty()) step.attributes = std::move(attributes);
  return step;
}

// An XML text node with no attributes of its own, holding one unformatted insert of value.
XmlDeltaPrelim text(std::string value) { return XmlDeltaPrelim({}, {insert(In(value))}); }

// Appends child at the end of parent and returns the child's branch.
BranchPtr append(TransactionMut& txn, BranchPtr parent, XmlChildPrelim child) {
  // The index equals the parent's current length, one past its last child, so the child lands at
  // the end. InsertAtIndexPlacesChildrenByPosition shows that a larger index faults.
  ItemPtr item = insert_at_index(parent, txn, parent->block_len, std::move(child));
  EXPECT_NE(item, nullptr);
  return item->content.as_branch();
}

// doc is declared before root, so it is built first, and root's initializer can use it.
class XmlTest : public ::testing::Test {
 protected:
  Doc doc = make_doc(1);
  BranchPtr root = doc.get_or_insert_root("f", TypeRef::xml_fragment());
};

TEST_F(XmlTest, ElementsWriteTheirTagsAttributesAndChildren) {
  struct Case {
    XmlElementPrelim element;
    std::string expected;
  } cases[] = {
      {XmlElementPrelim("p", xml_attrs({{"a", "1"}})), R"(<p a="1"></p>)"},
      {XmlElementPrelim("br"), "<br></br>"},
      {XmlElementPrelim("div", {}, {XmlElementPrelim("p", {}, {text("hi")}), text("tail")}),
       "<div><p>hi</p>tail</div>"},
      // A fragment inside an element writes no tags of its own.
      {XmlElementPrelim("ul", {},
                        {XmlFragmentPrelim({XmlElementPrelim("li"), XmlElementPrelim("li")})}),
       "<ul><li></li><li></li></ul>"},
      // Nothing is escaped.
      {XmlElementPrelim("q", xml_attrs({{"t", "a\"<b"}}), {text("<&>")}),
       R"(<q t="a"<b"><&></q>)"},
  };
  // Each case gets its own write transaction. Earlier elements stay under root, but only the newly
  // appended element is rendered, so the cases do not affect one another.
  for (Case& c : cases) {
    auto txn = doc.transact_mut();
    BranchPtr element = append(txn, root, c.element);
    EXPECT_EQ(XmlElementRef(element).get_string(txn), c.expected);
  }
}

// The expectation is built by walking the element's key map in the order MapKeys yields. The test
// therefore holds for any attribute order the map keeps, and not just a, b, c.
TEST_F(XmlTest, AttributesFollowTheKeyMapOrder) {
  auto txn = doc.transact_mut();
  BranchPtr element =
      append(txn, root, XmlElementPrelim("p", xml_attrs({{"a", "1"}, {"b", "2"}, {"c", "3"}})));
  std::string expected = "<p";
  MapKeys keys(element, txn);
  while (std::optional<std::string_view> key = keys.next()) {
    // The value is taken from the key: a gives 1, b gives 2, any other key gives 3.
    expected += " " + std::string(*key) + "=\"" + (*key == "a" ? "1" : *key == "b" ? "2" : "3") + "\"";
  }
  expected += "></p>";
  EXPECT_EQ(XmlElementRef(element).get_string(txn), expected);
  // `<p a="1" b="2" c="3"></p>` is 2 + 3*6 + 5 = 25 characters, so a matching size shows that all
  // three attributes were written exactly once.
  EXPECT_EQ(expected.size(), std::string(R"(<p a="1" b="2" c="3"></p>)").size());
}

TEST_F(XmlTest, RemovedAttributeIsNotWritten) {
  auto txn = doc.transact_mut();
  BranchPtr element = append(txn, root, XmlElementPrelim("p", xml_attrs({{"a", "1"}})));
  // The element's attributes live in its key map, so removing one through MapRef on the same
  // branch drops it from the markup.
  MapRef(element).remove(txn, "a");
  EXPECT_EQ(XmlElementRef(element).get_string(txn), "<p></p>");
}

TEST_F(XmlTest, FragmentsWriteTheirChildrenBackToBack) {
  auto txn = doc.transact_mut();
  // A fragment with no children renders as the empty string.
  EXPECT_EQ(XmlFragmentRef(root).get_string(txn), "");
  append(txn, root, XmlElementPrelim("a"));
  append(txn, root, XmlElementPrelim("b", {}, {text("x")}));
  EXPECT_EQ(XmlFragmentRef(root).get_string(txn), "<a></a><b>x</b>");
}

// Each case appends one text node and renders its item chain. The i and b attributes come out with
// b outside i, whatever order they were given in. A map-valued attribute becomes that tag's own
// attributes.
TEST_F(XmlTest, TextWritesFormattingAsTags) {
  struct Case {
    XmlDeltaPrelim prelim;
    std::string expected;
  } cases[] = {
      {text("x"), "x"},
      {XmlDeltaPrelim({}, {insert(In("x"), attrs({{"i", true}, {"b", true}}))}), "<b><i>x</i></b>"},
      {XmlDeltaPrelim({}, {insert(In("x"), attrs({{"a", Any::Map{{"href", Any("u")}}}}))}),
       R"(<a href="u">x</a>)"},
      {XmlDeltaPrelim({}, {insert(In("a")), insert(In("b"), attrs({{"b", true}}))}), "a<b>b</b>"},
      // An embedded value writes its display text.
      {XmlDeltaPrelim({}, {insert(In("x")), insert(In(5))}), "x5"},
      // The text's own attributes are not written.
      {XmlDeltaPrelim(xml_attrs({{"k", "v"}}), {insert(In("y"))}), "y"},
  };
  for (Case& c : cases) {
    auto txn = doc.transact_mut();
    BranchPtr node = append(txn, root, c.prelim);
    // Rendering starts at the node's first item and follows the chain from there.
    EXPECT_EQ(XmlTextRef::get_string_fragment(node->start), c.expected);
  }
}

TEST_F(XmlTest, TextAttributesGoIntoItsKeyMap) {
  auto txn = doc.transact_mut();
  BranchPtr node = append(txn, root, XmlDeltaPrelim(xml_attrs({{"k", "v"}}), {insert(In("y"))}));
  std::optional<Out> value = MapRef(node).get(txn, "k");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->to_string(txn), "v");
  // The delta preliminary produces an XML text branch, not an element.
  EXPECT_EQ(node->type_ref.kind, TypeKind::kXmlText);
}

// root is a fragment and has no tag, so rendering it as an element throws this Fault.
TEST_F(XmlTest, MarkupOfANonElementFaults) {
  auto txn = doc.transact_mut();
  try {
    XmlElementRef(root).get_string(txn);
    FAIL() << "no fault";
  } catch (const Fault& e) {
    EXPECT_STREQ(e.what(), "XmlElement tag was not defined");
  }
}

// After the two appends the children are a, c. Index 1 puts b between them and index 0 puts z
// first, giving z, a, b, c. The length is now 4, so index 5 lies past the end and faults.
TEST_F(XmlTest, InsertAtIndexPlacesChildrenByPosition) {
  auto txn = doc.transact_mut();
  append(txn, root, XmlElementPrelim("a"));
  append(txn, root, XmlElementPrelim("c"));
  insert_at_index(root, txn, 1, XmlElementPrelim("b"));
  insert_at_index(root, txn, 0, XmlElementPrelim("z"));
  EXPECT_EQ(XmlFragmentRef(root).get_string(txn), "<z></z><a></a><b></b><c></c>");
  try {
    insert_at_index(root, txn, 5, XmlElementPrelim("x"));
    FAIL() << "no fault";
  } catch (const Fault& e) {
    EXPECT_STREQ(e.what(), "Cannot insert item at index over the length of an array");
  }
}

TEST_F(XmlTest, InsertAtIndexInsideAStringSplitsIt) {
  auto txn = doc.transact_mut();
  ItemPosition position;
  position.parent = TypePtr::branch(root);
  // One string item "ab" is written directly under root, with no neighbours.
  txn.create_item(position, Prelim(ItemContent::string("ab")), nullptr);
  // Index 1 falls inside "ab", so the item is split into "a" and "b" with x between them.
  insert_at_index(root, txn, 1, XmlElementPrelim("x"));
  EXPECT_EQ(XmlFragmentRef(root).get_string(txn), "a<x></x>b");
}

TEST_F(XmlTest, DecodedUpdateRendersAsMarkup) {
  {
    // The block scope ends the write transaction before sync copies the state into the second
    // document.
    auto txn = doc.transact_mut();
    append(txn, root,
           XmlElementPrelim("p", xml_attrs({{"id", "1"}}),
                            {XmlDeltaPrelim({}, {insert(In("bold"), attrs({{"b", true}})),
                                                 insert(In(" plain"))})}));
    append(txn, root, XmlFragmentPrelim({XmlElementPrelim("hr")}));
  }
  // A second document with client number 2 receives doc's state through sync.
  Doc copy = make_doc(2);
  testing::sync(doc, copy);
  BranchPtr copied = copy.get_or_insert_root("f", TypeRef::xml_fragment());
  auto txn = copy.transact();
  // The b-formatted insert renders as a tag and the plain insert follows it. The nested fragment
  // writes only its hr child.
  EXPECT_EQ(XmlFragmentRef(copied).get_string(txn), R"(<p id="1"><b>bold</b> plain</p><hr></hr>)");
}

TEST_F(XmlTest, DeeplyNestedElementsRender) {
  // Each of the 50000 nested elements writes "<d>" and "</d>", 3 + 4 = 7 characters, so the markup
  // totals 350000 characters. The test also shows that rendering at this depth completes.
  constexpr int kDepth = 50000;
  auto txn = doc.transact_mut();
  BranchPtr current = root;
  for (int i = 0; i < kDepth; ++i) current = append(txn, current, XmlElementPrelim("d"));
  std::string markup = XmlFragmentRef(root).get_string(txn);
  EXPECT_EQ(markup.size(), static_cast<size_t>(kDepth) * 7);
  EXPECT_EQ(markup.substr(0, 6), "<d><d>");
  EXPECT_EQ(markup.substr(markup.size() - 8), "</d></d>");
}

}  // namespace
}  // namespace crdt
