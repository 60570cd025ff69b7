/*
 * Finds a newer version in an update feed and downloads its archive. check asks the endpoints in
 * turn and returns an Offer; download fetches the address in that offer into a new file and
 * returns its path only once verify_file has accepted it. Both go through fetch, which runs one
 * libcurl request and passes the body to on_data, and a Sink carries the destination, the size
 * limit and the reasons for stopping between them.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "base/base64.h"
#include "base/identity.h"
#include "platform/paths.h"
#include "services/updates/updates.h"
#include "shell/answer.h"

namespace vesk::updates {

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// curl_global_init has to precede the first handle, so fetch calls this each time and call_once
// makes the repeats cost nothing.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool url_allowed(const UpdaterConfig& config, const std::string& url) {
  if (url.starts_with("https://")) return true;
  return config.allow_loopback_http && url.starts_with("http://127.0.0.1:");
}

// State of one transfer, shared by fetch and on_data. The body goes to memory if that is set and
// to fd otherwise. too_big and write_failed record why on_data gave up, which libcurl itself
// cannot tell.
struct Sink {
  // The default of 0 refuses any body with content, so callers have to set a limit.
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  bool too_big = false;
  std::string* memory = nullptr;
  int fd = -1;
  bool write_failed = false;
  const std::function<void(const DownloadEvent&)>* progress = nullptr;
  bool started = false;
  CURL* easy = nullptr;
};

// Called for each piece of data but acts only on the first, when the headers are in and the length
// is known. Without a Content-Length libcurl reports -1, and the event goes out with no length.
void announce_start(Sink* s) {
  if (s->started || !s->progress) return;
  s->started = true;
  curl_off_t len = -1;
  curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  (*s->progress)({"Started", len >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(len)) : std::nullopt});
}

// libcurl treats any return value other than len as a failure and ends the transfer, so returning
// 0 is how a stop is signalled.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t len = size * n;
  announce_start(s);
  // Tested before storing, so the limit is never exceeded: with a cap of 1000 and 900 received, a
  // piece of 200 is refused whole.
  if (s->received + len > s->cap) {
    s->too_big = true;
    return 0;
  }
  if (s->memory) {
    s->memory->append(data, len);
  } else {
    // write may take only part of the data, so the loop goes on from where it stopped.
    for (std::size_t done = 0; done < len;) {
      ssize_t w = ::write(s->fd, data + done, len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        s->write_failed = true;
        return 0;
      }
      done += static_cast<std::size_t>(w);
    }
  }
  s->received += len;
  if (s->progress) (*s->progress)({"Progress", len});
  return len;
}

base::Result<void> fetch(const UpdaterConfig& config, const std::string& url, const std::optional<std::string>& proxy,
                         std::optional<std::uint64_t> timeout_ms, Sink& sink) {
  // Refused here, before a handle exists or anything is sent.
  if (!url_allowed(config, url)) return base::Error{"request refused: updates come over https only: " + url};
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return base::Error{"network client cannot be created"};
  CURL* c = easy.get();
  sink.easy = c;
  // libcurl writes into this buffer during the transfer, so it has to live as long as the request.
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string agent = std::string("Vesk/") + base::kVersion;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Direct unless a proxy is named: the system's proxies are tried by the caller, one by one.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  // Limits the schemes of the first request, and the next line does the same for redirects, so an
  // https address cannot lead to http unless the loopback option is on.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, config.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, config.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Connecting gets at most 10 s, or less if the total is shorter: 20000 gives 10000, 3000 gives
  // 3000, and no limit gives 10000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(timeout_ms.value_or(10000), 10000)));
  if (timeout_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(*timeout_ms));
  // A stalled transfer without a total limit: under 1 byte/s for 30 s ends it.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(c);
  // These flags come before the result code, because libcurl reports both cases as the same write
  // error.
  if (sink.too_big) return base::Error{"response body larger than allowed"};
  if (sink.write_failed) return base::Error{"cannot write the download: " + std::string(std::strerror(errno))};
  if (code != CURLE_OK) {
    return base::Error{"network error: " + (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code)))};
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The status is looked at only after the body has been delivered, so the body of an error page
  // is already in the sink and the caller has to discard it.
  if (status < 200 || status > 299) return base::Error{"request failed with status " + std::to_string(status)};
  return {};
}

// "v1.0.0-rc.1" gives 1, 0, 0 with pre set. Only a dash that comes before any plus counts, so
// "1.0.0+build-1" is not a pre-release. A part without leading digits becomes 0, and short
// versions are filled up to three parts.
std::vector<long> version_parts(std::string_view v, bool& pre) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  auto dash = v.find_first_of("-+");
  pre = dash != std::string_view::npos && v[dash] == '-';
  v = v.substr(0, dash);
  std::vector<long> out;
  std::size_t start = 0;
  while (start <= v.size()) {
    auto dot = v.find('.', start);
    if (dot == std::string_view::npos) dot = v.size();
    out.push_back(std::strtol(std::string(v.substr(start, dot - start)).c_str(), nullptr, 10));
    start = dot + 1;
  }
  while (out.size() < 3) out.push_back(0);
  return out;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  bool pa = false, pb = false;
  auto va = version_parts(a, pa), vb = version_parts(b, pb);
  // Vectors compare part by part from the left, so the first differing number decides.
  if (va != vb) return va < vb ? -1 : 1;
  if (pa != pb) return pa ? -1 : 1;
  return 0;
}

base::Result<std::optional<Offer>> check(const UpdaterConfig& config, const std::optional<std::string>& proxy,
                                         std::optional<std::uint64_t> timeout_ms) {
  if (config.endpoints.empty()) return base::Error{"no update endpoint is configured"};
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    std::string body;
    Sink sink;
    sink.cap = config.max_feed_bytes;
    sink.memory = &body;
    auto got = fetch(config, endpoint, proxy, timeout_ms, sink);
    if (!got.ok()) {
      last_error = got.error();
      continue;
    }
    // Parsing without exceptions: bad text gives a discarded value, which the next test catches.
    auto feed = shell::json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
      last_error = "update feed format is invalid: no version";
      continue;
    }
    std::string version = feed["version"];
    // A valid feed with nothing newer settles the matter: later endpoints are not asked, and the
    // platforms of this feed are not examined.
    if (compare_versions(version, config.current_version) <= 0) return std::optional<Offer>{};
    const auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(config.platform)) {
      last_error = "update feed format is invalid: no entry for " + config.platform;
      continue;
    }
    const auto& entry = (*platforms)[config.platform];
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
        !entry["signature"].is_string()) {
      last_error = "update feed format is invalid: the " + config.platform + " entry lacks url or signature";
      continue;
    }
    auto sig = base::base64_decode(entry["signature"].get<std::string>());
    if (!sig.ok()) {
      last_error = "update feed format is invalid: the signature is not base64";
      continue;
    }
    // The signature is stored decoded, ready for verify_file, and the proxy goes along so that
    // download takes the route that worked for the feed.
    return std::optional<Offer>{Offer{version, config.current_version, entry["url"], *sig, proxy}};
  }
  // Each failure overwrites the one before, so the caller sees that of the last endpoint.
  return base::Error{last_error};
}

base::Result<std::string> download(const UpdaterConfig& config, const Offer& offer,
                                   const std::function<void(const DownloadEvent&)>& progress) {
  // Decoded first, so an unusable key fails before a file is created or anything is fetched.
  auto key = decode_public_key(config.pubkey);
  if (!key.ok()) return base::Error{key.error()};
  std::string dir = config.download_dir;
  if (dir.empty()) {
    auto priv = platform::private_temp_dir();
    if (!priv.ok()) return base::Error{"no private folder for the download: " + priv.error()};
    dir = priv->string();
  }
  // A name of our own, created exclusively: nothing placed there beforehand is ever taken for the download.
  std::random_device rd;
  std::string path;
  int fd = -1;
  for (int i = 0; i < 16 && fd < 0; ++i) {
    path = dir + "/update-" + std::to_string(rd()) + std::to_string(rd()) + ".part";
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a name already taken is worth another try; other errors, such as a missing folder,
    // would just repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return base::Error{"cannot create the download file: " + std::string(std::strerror(errno))};
  Sink sink;
  sink.cap = config.max_archive_bytes;
  sink.fd = fd;
  sink.progress = progress ? &progress : nullptr;
  // No total time limit, as a large archive may take long on a slow line; the stall limit in fetch
  // still applies.
  auto got = fetch(config, offer.url, offer.proxy, std::nullopt, sink);
  // The handle was destroyed when fetch returned, so the pointer must not be used again.
  sink.easy = nullptr;
  // Some write errors surface only here, so a failed fsync counts as a failed download even if the
  // transfer went well.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (got.ok() && !synced) got = base::Error{"cannot write the download: " + std::string(std::strerror(errno))};
  if (got.ok()) {
    // Reads the file back from disk, so what is verified is what was stored and not what came over
    // the network.
    auto verified = verify_file(*key, offer.signature, path);
    if (!verified.ok()) got = base::Error{verified.error()};
  }
  // Every failure after the file was created ends here, so a path is returned only for a verified
  // archive.
  if (!got.ok()) {
    ::unlink(path.c_str());
    return base::Error{got.error()};
  }
  // An empty body never reaches on_data, so Started is sent here to keep it ahead of Finished.
  // Failed downloads return earlier and send no Finished.
  if (progress && !sink.started) progress({"Started", std::nullopt});
  if (progress) progress({"Finished", std::nullopt});
  return path;
}

}  // namespace vesk::updates
