#include "target_forms.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace platform::linuxdesk::x11clip {

namespace {
constexpr std::size_t kKept = 256;

struct Entry {
  std::string target;
  std::size_t size;
  std::size_t digest;
  TargetForm form;
};

std::mutex& formsMutex() {
  static std::mutex m;
  return m;
}
std::deque<Entry>& forms() {
  static std::deque<Entry> f;
  return f;
}
std::size_t digestOf(const std::string& bytes) { return std::hash<std::string_view>{}(bytes); }
}  // namespace

void rememberForm(const std::string& target, const std::string& bytes, const TargetForm& form) {
  const bool defaultForm = form.format == 8 && form.type == target;
  const std::size_t digest = digestOf(bytes);
  std::lock_guard lock(formsMutex());
  auto& list = forms();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->target == target && it->size == bytes.size() && it->digest == digest) {
      list.erase(it);
      break;
    }
  }
  if (defaultForm) return;
  list.push_back({target, bytes.size(), digest, form});
  if (list.size() > kKept) list.pop_front();
}

std::optional<TargetForm> formOf(const std::string& target, const std::string& bytes) {
  std::optional<std::size_t> digest;  // taken only when a read of that target and size is known
  std::lock_guard lock(formsMutex());
  for (auto it = forms().rbegin(); it != forms().rend(); ++it) {
    if (it->target != target || it->size != bytes.size()) continue;
    if (!digest) digest = digestOf(bytes);
    if (it->digest == *digest) return it->form;
  }
  return std::nullopt;
}

}  // namespace platform::linuxdesk::x11clip
