// SPDX-License-Identifier: MIT
// The base of the framework's objects and the owner tree: an owner destroys what it owns.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fw {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// An event such as OnShow: called with the object that raises it. Unassigned when empty.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
 public:
  // The owner, if any, takes ownership at once: it destroys this component when it is destroyed.
  explicit TComponent(TComponent* AOwner);
  // Destroys the owned components, the last created first, then leaves the owner's list.
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::vector<TComponent*>& Components() const { return components_; }

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component) noexcept;

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;  // owned: deleted by this component's destructor
};

}  // namespace fw
