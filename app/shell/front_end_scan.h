#pragma once

// What the build step reads out of the front-end's pages: the files a page
// refers to (so a file missing from the output fails the build) and the
// bodies of its inline scripts (whose hashes the page's policy allows).

#include <string>
#include <string_view>
#include <vector>

namespace omba::shell {

/// The values of the "src" and "href" attributes of `html`'s elements, in
/// document order, as written (quotes removed, entities left as they are).
std::vector<std::string> html_references(std::string_view html);

/// The store key a reference of the page `page_key` names, or empty when it
/// names no file of the output (another origin, a data URL, a fragment).
std::string reference_key(std::string_view page_key, std::string_view reference);

/// The bodies of the script elements without a "src" attribute, in order.
std::vector<std::string> inline_scripts(std::string_view html);

} // namespace omba::shell
