#include "clipboard/copy_text.h"

#include "base/address_text.h"

namespace tovrel {

namespace {

// The ready-made link text the service sent under `key`, or "" when there is none.
std::string templateText(const apiResult& record, const std::string& key) {
  if (!record.Tpl) return {};
  const auto found = record.Tpl->find(key);
  return found == record.Tpl->end() ? std::string() : found->second;
}

std::string orFallback(std::string text, std::string fallback) {
  return text.empty() ? fallback : text;
}

// Every link text is printed as the address styles print addresses: a control character the
// server put in it is percent-encoded, so that each link stays one line of the copy text and
// cannot break the Markdown or reStructuredText line it is pasted into.
linkForms linkFormsOf(const apiResult& record) {
  if (!isSuccessful(record)) return {};
  const std::string url = printableAddress(orFallback(templateText(record, "URL"), record.Src));
  return {
      {"url", url},
      {"rst", printableAddress(orFallback(templateText(record, "rST"), ".. image:: " + url))},
      {"md", printableAddress(orFallback(templateText(record, "Markdown"), "![](" + url + ")"))},
  };
}

}  // namespace

std::vector<linkForms> buildLinkForms(const std::vector<apiResult>& results) {
  std::vector<linkForms> entries;
  entries.reserve(results.size());
  for (const apiResult& record : results) entries.push_back(linkFormsOf(record));
  return entries;
}

std::string getCopyContent(const std::vector<linkForms>& entries, const std::string& kind) {
  std::string text;
  for (const linkForms& entry : entries) {
    const auto found = entry.find(kind);
    if (found != entry.end()) text += found->second;
    text += '\n';
  }
  // Unsuccessful records keep their empty lines between links, but none may trail the last one.
  const std::size_t end = text.find_last_not_of('\n');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace tovrel
