#pragma once
// The identity of whoever sends a change: two identities are the same only if they are the same
// object, so a callback registered under an identity is skipped for that sender's own changes.

namespace corvane::data {

struct CallerID {
  CallerID() = default;
  // An identity is its address: a copy would be somebody else.
  CallerID(const CallerID&) = delete;
  CallerID& operator=(const CallerID&) = delete;
};

}  // namespace corvane::data
