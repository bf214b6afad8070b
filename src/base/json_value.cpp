// SPDX-License-Identifier: Apache-2.0
// The JSON value: construction, copying and tearing down without recursion, and the walk.
#include <cassert>
#include <vector>

#include "base/json.h"
#include "base/json_value_impl.h"

namespace base::json {

// Manages the tree behind a value, where null is an empty pointer and every other kind is a heap
// node holding a variant. Work on whole trees uses explicit stacks, so deep nesting costs heap
// memory and not call stack. Copying goes through Clone and comparison through Equal, while the
// destructor and move assignment hand arrays and objects to Destroy. The order of the variant's
// alternatives matters throughout: arrays are index 3 and objects index 4, and kind() is computed
// from the index.
void ValueAccess::Destroy(std::unique_ptr<Value::Impl> impl) {
  std::vector<std::unique_ptr<Value::Impl>> pending;
  pending.push_back(std::move(impl));
  while (!pending.empty()) {
    std::unique_ptr<Value::Impl> current = std::move(pending.back());
    pending.pop_back();
    auto detach = [&pending](Value& child) {
      // Moving the pointer out leaves the child null, so its destructor finds nothing to do when
      // `current` dies and cannot start a nested teardown. Scalars stay and die with their
      // container.
      if (child.impl_ && child.impl_->data.index() >= 3) pending.push_back(std::move(child.impl_));
    };
    if (auto* a = std::get_if<Array>(&current->data)) {
      for (Value& child : *a) detach(child);
    } else if (auto* o = std::get_if<Object>(&current->data)) {
      for (auto& member : *o) detach(member.second);
    }
  }
}

std::unique_ptr<Value::Impl> ValueAccess::Clone(const Value::Impl& source) {
  struct Job {
    const Value::Impl* from;
    Value::Impl* to;
  };
  std::vector<Job> jobs;
  // Copies a scalar at once, but for a container makes an empty one and queues a job to fill it.
  // The job's raw pointers stay valid because the nodes live on the heap and do not move with
  // their owners.
  auto shallow = [&jobs](const Value::Impl& from) {
    std::unique_ptr<Value::Impl> to;
    switch (from.data.index()) {
      case 3:
        to = std::make_unique<Value::Impl>(Value::Impl{Array()});
        jobs.push_back({&from, to.get()});
        break;
      case 4:
        to = std::make_unique<Value::Impl>(Value::Impl{Object()});
        jobs.push_back({&from, to.get()});
        break;
      default:
        // Only scalars may take this path: copying a container's variant would copy its children
        // through Value's copy constructor and bring the recursion back.
        to = std::make_unique<Value::Impl>(from);
    }
    return to;
  };
  std::unique_ptr<Value::Impl> root = shallow(source);
  while (!jobs.empty()) {
    const Job job = jobs.back();
    jobs.pop_back();
    if (const auto* a = std::get_if<Array>(&job.from->data)) {
      Array& to = std::get<Array>(job.to->data);
      to.resize(a->size());
      for (size_t i = 0; i < a->size(); ++i) {
        if ((*a)[i].impl_) to[i].impl_ = shallow(*(*a)[i].impl_);
      }
    } else {
      const Object& from = std::get<Object>(job.from->data);
      Object& to = std::get<Object>(job.to->data);
      for (const auto& [name, child] : from) {
        // Members arrive in the source's order, so the end is the right hint each time and spares
        // a search.
        auto it = to.emplace_hint(to.end(), name, Value());
        if (child.impl_) it->second.impl_ = shallow(*child.impl_);
      }
    }
  }
  return root;
}

bool ValueAccess::Equal(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::kNull:
        break;
      case Kind::kBool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Kind::kNumber:
        // The exact integer plays no part here, which is why Value(1) equals Value(1.0).
        if (x->as_number() != y->as_number()) return false;
        break;
      case Kind::kString:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Kind::kArray: {
        const Array& xa = x->as_array();
        const Array& ya = y->as_array();
        if (xa.size() != ya.size()) return false;
        for (size_t i = 0; i < xa.size(); ++i) pending.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case Kind::kObject: {
        const Object& xo = x->as_object();
        const Object& yo = y->as_object();
        if (xo.size() != yo.size()) return false;
        // The sizes are equal, so `yi` cannot run past its end; both objects keep the same key
        // order, so keys can be compared in step.
        for (auto xi = xo.begin(), yi = yo.begin(); xi != xo.end(); ++xi, ++yi) {
          if (xi->first != yi->first) return false;
          pending.emplace_back(&xi->second, &yi->second);
        }
        break;
      }
    }
  }
  return true;
}

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : impl_(std::make_unique<Impl>(Impl{b})) {}
// A double never gets an exact integer, even when whole: Value(1.0) has none, Value(1) has 1.
Value::Value(double n) : impl_(std::make_unique<Impl>(Impl{NumberData{n, 0, false}})) {}
Value::Value(int n)
    : impl_(std::make_unique<Impl>(Impl{NumberData{static_cast<double>(n), n, true}})) {}
Value::Value(int64_t n)
    : impl_(std::make_unique<Impl>(Impl{NumberData{static_cast<double>(n), n, true}})) {}
Value::Value(std::string s) : impl_(std::make_unique<Impl>(Impl{std::move(s)})) {}
Value::Value(std::string_view s) : impl_(std::make_unique<Impl>(Impl{std::string(s)})) {}
Value::Value(const char* s) : impl_(std::make_unique<Impl>(Impl{std::string(s)})) {}
Value::Value(Array a) : impl_(std::make_unique<Impl>(Impl{std::move(a)})) {}
Value::Value(Object o) : impl_(std::make_unique<Impl>(Impl{std::move(o)})) {}
Value::Value(const Value& other) {
  if (other.impl_) impl_ = ValueAccess::Clone(*other.impl_);
}
Value::Value(Value&& other) noexcept = default;

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  // The copy comes before the old tree goes, since `other` may be part of it, as in v =
  // v.as_array()[0].
  Value copy(other);
  return *this = std::move(copy);
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // The old tree is held until `other` has been emptied, because `other` may lie inside it.
  std::unique_ptr<Impl> old = std::move(impl_);
  impl_ = std::move(other.impl_);
  if (old && old->data.index() >= 3) ValueAccess::Destroy(std::move(old));
  return *this;
}

Value::~Value() {
  if (impl_ && impl_->data.index() >= 3) ValueAccess::Destroy(std::move(impl_));
}

Kind Value::kind() const {
  // Null has no variant, hence the + 1 below: an array at index 3 is kind 4. Kind must list its
  // values in the variant's order.
  if (!impl_) return Kind::kNull;
  return static_cast<Kind>(impl_->data.index() + 1);
}

bool Value::as_bool() const {
  // Callers must check the kind first. With NDEBUG the assert is gone, and a null value has no
  // node to read.
  assert(is_bool() && "as_bool on another kind");
  return std::get<bool>(impl_->data);
}
double Value::as_number() const {
  assert(is_number() && "as_number on another kind");
  return std::get<NumberData>(impl_->data).value;
}
const std::string& Value::as_string() const {
  assert(is_string() && "as_string on another kind");
  return std::get<std::string>(impl_->data);
}
const Array& Value::as_array() const {
  assert(is_array() && "as_array on another kind");
  return std::get<Array>(impl_->data);
}
Array& Value::as_array() {
  assert(is_array() && "as_array on another kind");
  return std::get<Array>(impl_->data);
}
const Object& Value::as_object() const {
  assert(is_object() && "as_object on another kind");
  return std::get<Object>(impl_->data);
}
Object& Value::as_object() {
  assert(is_object() && "as_object on another kind");
  return std::get<Object>(impl_->data);
}

// The pointer leads into this value's own tree and holds only as long as that member exists.
const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

std::optional<int64_t> Value::exact_integer() const {
  if (!is_number()) return std::nullopt;
  const NumberData& n = ValueAccess::Number(*this);
  if (!n.has_exact) return std::nullopt;
  return n.exact;
}

bool operator==(const Value& a, const Value& b) { return ValueAccess::Equal(a, b); }

// Calls the visitor in document order. For [1,[]] that is Open, Element(true), Scalar,
// Element(false), Open, Close, Close. The tree must not change meanwhile, as the stack points into
// it.
void Walk(const Value& root, Visitor& visitor) {
  struct Frame {
    const Value* container;
    // Counts children visited; for objects it only tells the first member, while `it` holds the
    // place.
    size_t index;
    Object::const_iterator it;
  };
  std::vector<Frame> stack;
  auto visit = [&](const Value& v) {
    if (v.is_array()) {
      visitor.Open(v);
      if (v.as_array().empty()) {
        visitor.Close(v);
      } else {
        stack.push_back({&v, 0, {}});
      }
    } else if (v.is_object()) {
      visitor.Open(v);
      if (v.as_object().empty()) {
        visitor.Close(v);
      } else {
        stack.push_back({&v, 0, v.as_object().begin()});
      }
    } else {
      visitor.Scalar(v);
    }
  };
  visit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Value& container = *top.container;
    if (container.is_array()) {
      const Array& a = container.as_array();
      if (top.index == a.size()) {
        stack.pop_back();
        visitor.Close(container);
        continue;
      }
      const Value& child = a[top.index];
      visitor.Element(top.index++ == 0);
      visit(child);  // may grow the stack: `top` is not used after this
    } else {
      if (top.it == container.as_object().end()) {
        stack.pop_back();
        visitor.Close(container);
        continue;
      }
      // Advances the frame before the visit, which may move the stack. `member` refers to the
      // object itself and stays valid.
      const auto& member = *top.it++;
      visitor.Key(member.first, top.index++ == 0);
      visit(member.second);
    }
  }
}

}  // namespace base::json
