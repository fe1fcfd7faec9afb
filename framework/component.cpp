// SPDX-License-Identifier: MIT
#include "framework/component.h"

#include <algorithm>

namespace fw {

// Links a component to its owner at construction and unlinks it at destruction, which is what
// shrinks the list and ends the destructor's loop.
TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->Insert(this);
}

TComponent::~TComponent() {
  while (!components_.empty()) delete components_.back();  // each one's destructor removes it
  if (owner_) owner_->Remove(this);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) noexcept {
  auto it = std::find(components_.rbegin(), components_.rend(), component);
  // base() of a reverse iterator points one past its element, hence the step with std::next.
  if (it != components_.rend()) components_.erase(std::next(it).base());
  component->owner_ = nullptr;
}

}  // namespace fw
