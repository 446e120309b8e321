#include "host/filter/display_filter.h"

#include <map>

#include "host/filter/filter_lexer.h"
#include "host/filter/filter_syntax.h"
#include "host/lib/field_table.h"

namespace host {

// Resolves a parsed filter's names against the registered fields and
// reads its literals, filling a DisplayFilter's nodes.
class FilterCompiler {
 public:
  FilterCompiler(const FieldLookup& lookup, DisplayFilter* filter)
      : lookup_(lookup), filter_(filter) {}

  // The index of the node made for syntax, or -1 with *error set.
  int Compile(const SyntaxNode& syntax, std::string* error) {
    DisplayFilter::Node node;
    switch (syntax.kind) {
      case SyntaxNode::kAnd:
      case SyntaxNode::kOr:
      case SyntaxNode::kNot:
        node.kind = syntax.kind == SyntaxNode::kAnd  ? DisplayFilter::Node::kAnd
                    : syntax.kind == SyntaxNode::kOr ? DisplayFilter::Node::kOr
                                                     : DisplayFilter::Node::kNot;
        for (const auto& operand : syntax.operands) {
          const int index = Compile(*operand, error);
          if (index < 0) return -1;
          node.operands.push_back(index);
        }
        break;
      case SyntaxNode::kPresent:
        node.kind = DisplayFilter::Node::kPresent;
        node.slot = Slot(syntax.field.text, error);
        if (node.slot < 0) return -1;
        break;
      case SyntaxNode::kCompare:
        node.kind = DisplayFilter::Node::kCompare;
        node.slot = Slot(syntax.field.text, error);
        if (node.slot < 0 || !MakeTests(syntax, &node, error)) return -1;
        break;
    }
    filter_->nodes_.push_back(std::move(node));
    return static_cast<int>(filter_->nodes_.size()) - 1;
  }

 private:
  // The collector's slot for the items of the fields called name; one
  // per name, however often the filter names it.
  int Slot(const std::string& name, std::string* error) {
    auto known = slots_.find(name);
    if (known != slots_.end()) return known->second;
    const std::vector<int>& ids = lookup_.Find(name);
    if (ids.empty()) {
      *error = "unknown field " + name;
      return -1;
    }
    const int slot = filter_->collector_.AddSlot(ids);
    slots_[name] = slot;
    return slot;
  }

  // A test for every field of the name that can be compared so; an
  // error when none can.
  bool MakeTests(const SyntaxNode& syntax, DisplayFilter::Node* node,
                 std::string* error) {
    const Relation relation = syntax.relation.relation;
    node->negate = relation == Relation::kNotEqual;
    std::string first_failure;
    for (int id : lookup_.Find(syntax.field.text)) {
      std::string failure;
      std::unique_ptr<ItemTest> test =
          ItemTest::Make(FieldInfo(id), relation, syntax.value, &failure);
      if (test != nullptr) {
        node->tests.push_back({id, std::move(test)});
      } else if (first_failure.empty()) {
        first_failure = failure;
      }
    }
    if (!node->tests.empty()) return true;
    *error = SyntaxError(syntax.value.column, first_failure);
    return false;
  }

  const FieldLookup& lookup_;
  DisplayFilter* filter_;
  std::map<std::string, int> slots_;
};

std::unique_ptr<DisplayFilter> DisplayFilter::Compile(
    const std::string& text, const FieldLookup& lookup, std::string* error) {
  std::vector<Token> tokens;
  int column = 0;
  std::string what;
  if (!Tokenize(text, &tokens, &column, &what)) {
    *error = SyntaxError(column, what);
    return nullptr;
  }
  std::unique_ptr<SyntaxNode> syntax = ParseFilter(tokens, error);
  if (!error->empty()) return nullptr;
  std::unique_ptr<DisplayFilter> filter(new DisplayFilter);
  if (syntax == nullptr) return filter;  // blanks only
  FilterCompiler compiler(lookup, filter.get());
  if (compiler.Compile(*syntax, error) < 0) return nullptr;
  return filter;
}

bool DisplayFilter::Matches(const proto_node* root) {
  if (nodes_.empty()) return true;
  collector_.Collect(root);
  return Evaluate(static_cast<int>(nodes_.size()) - 1);
}

bool DisplayFilter::Evaluate(int index) {
  const Node& node = nodes_[static_cast<size_t>(index)];
  switch (node.kind) {
    case Node::kAnd:
      for (int operand : node.operands) {
        if (!Evaluate(operand)) return false;
      }
      return true;
    case Node::kOr:
      for (int operand : node.operands) {
        if (Evaluate(operand)) return true;
      }
      return false;
    case Node::kNot:
      return !Evaluate(node.operands[0]);
    case Node::kPresent:
      return !collector_.Items(node.slot).empty();
    case Node::kCompare:
      return Compare(node);
  }
  return false;
}

bool DisplayFilter::Compare(const Node& node) {
  for (const proto_node* item : collector_.Items(node.slot)) {
    for (const FieldTest& field_test : node.tests) {
      if (field_test.field_id != item->hfinfo->id) continue;
      if (field_test.test->Test(item, &scratch_)) return !node.negate;
      break;
    }
  }
  return node.negate;
}

}  // namespace host
