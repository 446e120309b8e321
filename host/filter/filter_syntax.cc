#include "host/filter/filter_syntax.h"

namespace host {

namespace {

// Recursive descent over the token list. Parentheses and nots nest at
// most kMaxNesting deep, which bounds this recursion and that of every
// pass over the parsed tree: a filter's text may be long.
class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  std::unique_ptr<SyntaxNode> Parse(std::string* error) {
    std::unique_ptr<SyntaxNode> root = ParseOr();
    // A complete expression may still leave tokens over: "a b" parses a, then fails on "b" at
    // column 3.
    if (root != nullptr && Peek().kind != Token::kEnd) Unexpected();
    if (!error_.empty()) {
      *error = error_;
      return nullptr;
    }
    return root;
  }

 private:
  const Token& Peek() const { return tokens_[at_]; }
  // Stays on the last token, kEnd, instead of moving past it, so Peek() always has a token to
  // return.
  const Token& Take() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }

  std::unique_ptr<SyntaxNode> Fail(int column, const std::string& what) {
    // The first error is kept, as the one nearest the cause.
    if (error_.empty()) error_ = SyntaxError(column, what);
    return nullptr;
  }
  std::unique_ptr<SyntaxNode> Unexpected() {
    return Fail(Peek().column, "unexpected " + DescribeToken(Peek()));
  }

  // Operands joined by one kind of operator, left to right.
  template <typename Operand>
  std::unique_ptr<SyntaxNode> ParseChain(Token::Kind op, SyntaxNode::Kind kind,
                                         Operand operand) {
    std::unique_ptr<SyntaxNode> left = (this->*operand)();
    // A lone operand is returned without a wrapping node.
    if (left == nullptr || Peek().kind != op) return left;
    auto chain = std::make_unique<SyntaxNode>();
    chain->kind = kind;
    chain->operands.push_back(std::move(left));
    // Equal operators share one node: "a and b and c" gives a single kAnd with three operands, in
    // the order written. "a and b or c" gives a kOr of that kind of kAnd and c.
    while (Peek().kind == op) {
      Take();
      std::unique_ptr<SyntaxNode> right = (this->*operand)();
      if (right == nullptr) return nullptr;
      chain->operands.push_back(std::move(right));
    }
    return chain;
  }

  std::unique_ptr<SyntaxNode> ParseOr() {
    return ParseChain(Token::kOr, SyntaxNode::kOr, &Parser::ParseAnd);
  }
  std::unique_ptr<SyntaxNode> ParseAnd() {
    return ParseChain(Token::kAnd, SyntaxNode::kAnd, &Parser::ParseNot);
  }

  // Enters one level of nesting at token; false past the bound.
  bool Nest(const Token& token) {
    if (++depth_ <= kMaxNesting) return true;
    Fail(token.column, "nested too deeply");
    return false;
  }

  std::unique_ptr<SyntaxNode> ParseNot() {
    if (Peek().kind != Token::kNot) return ParsePrimary();
    if (!Nest(Peek())) return nullptr;
    Take();
    std::unique_ptr<SyntaxNode> operand = ParseNot();
    --depth_;
    if (operand == nullptr) return nullptr;
    auto node = std::make_unique<SyntaxNode>();
    node->kind = SyntaxNode::kNot;
    node->operands.push_back(std::move(operand));
    return node;
  }

  std::unique_ptr<SyntaxNode> ParsePrimary() {
    const Token& token = Peek();
    if (token.kind == Token::kOpen) {
      if (!Nest(token)) return nullptr;
      const int open_column = Take().column;
      std::unique_ptr<SyntaxNode> inner = ParseOr();
      --depth_;
      if (inner == nullptr) return nullptr;
      if (Peek().kind != Token::kClose) {
        return Fail(Peek().column, "missing \")\" for the \"(\" at column " +
                                       std::to_string(open_column));
      }
      Take();
      return inner;
    }
    if (token.kind != Token::kWord) {
      if (token.kind == Token::kEnd) {
        return Fail(token.column, "expected a field, found end of filter");
      }
      return Unexpected();
    }
    auto node = std::make_unique<SyntaxNode>();
    node->field = Take();
    if (Peek().kind != Token::kRelation) {
      node->kind = SyntaxNode::kPresent;
      return node;
    }
    node->kind = SyntaxNode::kCompare;
    node->relation = Take();
    const Token& value = Peek();
    if (value.kind != Token::kWord && value.kind != Token::kString) {
      return Fail(value.column, std::string("expected a value after \"") +
                                    node->relation.text + "\", found " +
                                    DescribeToken(value));
    }
    node->value = Take();
    return node;
  }

  const std::vector<Token>& tokens_;
  size_t at_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

std::unique_ptr<SyntaxNode> ParseFilter(const std::vector<Token>& tokens,
                                        std::string* error) {
  error->clear();
  // Null with an empty *error means a blank filter; null with *error set means a failure. Callers
  // have to look at *error to tell them apart.
  if (tokens.empty() || tokens[0].kind == Token::kEnd) return nullptr;
  return Parser(tokens).Parse(error);
}

std::string SyntaxError(int column, const std::string& what) {
  return "syntax error at column " + std::to_string(column) + ": " + what;
}

}  // namespace host
