#include "target_forms.h"

#include <algorithm>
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
  std::lock_guard lock(formsMutex());
  auto& list = forms();
  // Most reads are in the default form and replace no entry: their bytes (an image of
  // 100 MB, say) are hashed only when an entry of that target and size is there.
  auto sameRead = [&](const Entry& e) { return e.target == target && e.size == bytes.size(); };
  if (defaultForm && std::none_of(list.begin(), list.end(), sameRead)) return;
  const std::size_t digest = digestOf(bytes);
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return sameRead(e) && e.digest == digest; }),
             list.end());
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
