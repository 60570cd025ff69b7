// PAC scripts run in JavaScriptCore (WebKitGTK's engine), with the standard helper functions and an
// execution time limit so that a script that never answers is cut off.
#include <JavaScriptCore/JavaScript.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "services/proxies/proxies.h"

// Exported by JavaScriptCore but declared only in its private headers.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
}

namespace vesk::proxies {

namespace {

// 1,048,576 bytes; on_script breaks off the transfer of a longer script.
constexpr std::size_t kMaxScriptBytes = 1u << 20;

// The helpers every PAC script may call, besides dnsResolve and myIpAddress which are native.
constexpr const char* kPacHelpers = R"JS(
function isPlainHostName(h) { return String(h).indexOf('.') < 0; }
function dnsDomainIs(h, d) { h = String(h); d = String(d);
  return h.length >= d.length && h.substring(h.length - d.length) === d; }
function localHostOrDomainIs(h, hd) { h = String(h); hd = String(hd);
  return h === hd || (h.indexOf('.') < 0 && hd.split('.')[0] === h); }
function isResolvable(h) { return dnsResolve(h) !== null; }
function dnsDomainLevels(h) { return String(h).split('.').length - 1; }
function convert_addr(ip) { var p = String(ip).split('.');
  return (((+p[0]) << 24) | ((+p[1]) << 16) | ((+p[2]) << 8) | (+p[3])) >>> 0; }
function isInNet(h, pat, mask) {
  var ip = /^\d+\.\d+\.\d+\.\d+$/.test(h) ? h : dnsResolve(h);
  if (ip === null) return false;
  var m = convert_addr(mask);
  return ((convert_addr(ip) & m) >>> 0) === ((convert_addr(pat) & m) >>> 0); }
function shExpMatch(s, e) {
  e = String(e).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + e + '$').test(String(s)); }
function __now(args) { var gmt = args.length && args[args.length - 1] === 'GMT';
  return { gmt: gmt, a: gmt ? Array.prototype.slice.call(args, 0, -1) : Array.prototype.slice.call(args) }; }
function weekdayRange() { var x = __now(arguments), d = new Date();
  var days = ['SUN','MON','TUE','WED','THU','FRI','SAT'];
  var t = x.gmt ? d.getUTCDay() : d.getDay(), a = days.indexOf(x.a[0]);
  var b = x.a.length > 1 ? days.indexOf(x.a[1]) : a;
  if (a < 0 || b < 0) return false;
  return a <= b ? (t >= a && t <= b) : (t >= a || t <= b); }
function timeRange() { var x = __now(arguments), d = new Date(), a = x.a.map(Number);
  var h = x.gmt ? d.getUTCHours() : d.getHours(), m = x.gmt ? d.getUTCMinutes() : d.getMinutes();
  var s = x.gmt ? d.getUTCSeconds() : d.getSeconds(), now = h * 3600 + m * 60 + s, lo, hi;
  if (a.length === 1) return h === a[0];
  if (a.length === 2) { lo = a[0] * 3600; hi = a[1] * 3600 + 3599; }
  else if (a.length === 4) { lo = a[0] * 3600 + a[1] * 60; hi = a[2] * 3600 + a[3] * 60 + 59; }
  else if (a.length === 6) { lo = a[0] * 3600 + a[1] * 60 + a[2]; hi = a[3] * 3600 + a[4] * 60 + a[5]; }
  else return false;
  return lo <= hi ? (now >= lo && now <= hi) : (now >= lo || now <= hi); }
function dateRange() { var x = __now(arguments), d = new Date();
  var months = ['JAN','FEB','MAR','APR','MAY','JUN','JUL','AUG','SEP','OCT','NOV','DEC'];
  var cur = { day: x.gmt ? d.getUTCDate() : d.getDate(), month: x.gmt ? d.getUTCMonth() : d.getMonth(),
              year: x.gmt ? d.getUTCFullYear() : d.getFullYear() };
  var parts = x.a.map(function (v) { var i = months.indexOf(String(v));
    if (i >= 0) return { k: 'month', v: i }; v = Number(v);
    return v > 31 ? { k: 'year', v: v } : { k: 'day', v: v }; });
  function key(p, fill) { var o = { year: fill.year, month: fill.month, day: fill.day };
    p.forEach(function (q) { o[q.k] = q.v; }); return o.year * 10000 + o.month * 100 + o.day; }
  var now = cur.year * 10000 + cur.month * 100 + cur.day;
  if (parts.length === 1) { var p = parts[0]; return cur[p.k] === p.v; }
  var half = parts.length / 2; if (half !== Math.floor(half)) return false;
  var lo = parts.slice(0, half), hi = parts.slice(half);
  var l = key(lo, { year: cur.year, month: cur.month, day: 1 }), h = key(hi, { year: cur.year, month: cur.month, day: 31 });
  if (!lo.some(function (q) { return q.k === 'day'; })) l = Math.floor(l / 100) * 100 + 1;
  return l <= h ? (now >= l && now <= h) : (now >= l || now <= h); }
)JS";

// Uses JavaScript's own string conversion. One that throws gives an empty string, and the
// exception is dropped because no slot is passed for it.
std::string js_string(JSContextRef ctx, JSValueRef v) {
  JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
  if (!s) return {};
  std::size_t cap = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(cap, '\0');
  std::size_t n = JSStringGetUTF8CString(s, out.data(), cap);
  JSStringRelease(s);
  // n counts the terminating zero: "abc" gives 4 and is cut to 3. The test for 0 keeps the
  // unsigned subtraction from wrapping.
  out.resize(n ? n - 1 : 0);
  return out;
}

// The value belongs to the context's garbage collector, so only the JSStringRef is released here.
JSValueRef js_text(JSContextRef ctx, const std::string& text) {
  JSStringRef s = JSStringCreateWithUTF8CString(text.c_str());
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

// Gives the first IPv4 address the system resolver lists, as dotted text, and blocks until the
// resolver answers.
std::optional<std::string> resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  // Limits the results to IPv4, which is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  char buf[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
  freeaddrinfo(res);
  return std::string(buf);
}

// Answers null, not an exception, for a missing argument or a failed lookup: isResolvable and
// isInNet compare the result with null.
JSValueRef js_dns_resolve(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef*) {
  if (argc < 1) return JSValueMakeNull(ctx);
  auto ip = resolve_ipv4(js_string(ctx, argv[0]));
  return ip ? js_text(ctx, *ip) : JSValueMakeNull(ctx);
}

JSValueRef js_my_ip(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  char name[256] = {0};
  std::optional<std::string> ip;
  // The buffer is zeroed and its last byte held back, so even a truncated name is terminated.
  if (gethostname(name, sizeof name - 1) == 0) ip = resolve_ipv4(name);
  // Without a name or an address the script still gets a text it can hand to isInNet.
  return js_text(ctx, ip.value_or("127.0.0.1"));
}

// Puts fn on the global object, so that the script and the helpers can call it by its bare name.
void define(JSGlobalContextRef ctx, const char* name, JSObjectCallAsFunctionCallback fn) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), n, JSObjectMakeFunctionWithCallback(ctx, n, fn),
                      kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
}

// JavaScriptCore asks this once the time limit is up. Answering true ends the script, which the
// code below sees as an exception.
bool terminate_now(JSContextRef, void*) { return true; }

std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  // The path, query and fragment go first, so an "@" or ":" in them is not taken for part of the
  // authority.
  auto end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // Brackets are handled before the search for a port, because an IPv6 address has colons of its
  // own.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  if (auto colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);
  return host;
}

// curl treats a count other than the bytes it handed over as a write error, so returning 0 aborts
// the transfer and fetch_script answers none. The size is tested before appending, so the body
// never grows past kMaxScriptBytes.
std::size_t on_script(char* data, std::size_t size, std::size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * n > kMaxScriptBytes) return 0;
  out->append(data, size * n);
  return size * n;
}

std::optional<std::string> fetch_script(const std::string& url, std::uint64_t fetch_ms) {
  static std::once_flag once;
  // Global set-up must come before the first easy handle; call_once keeps two threads from running
  // it together here.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  struct Deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  std::unique_ptr<CURL, Deleter> easy(curl_easy_init());
  if (!easy) return std::nullopt;
  CURL* c = easy.get();
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // the script itself is fetched direct
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // Narrower than the list above: the configured address may be a local file, but a web server
  // cannot redirect the fetch to one.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "TavrenVesk");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(fetch_ms));
  // Covers connecting, redirects and the body together, so the connect limit above cannot add to
  // it. For curl, 0 here would mean no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(fetch_ms));
  // Makes a status of 400 or above a failure; otherwise the error page would be run as the script.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_script);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  return body;
}

}  // namespace

// Each call builds its own group and context, so no globals carry over from one script to the next
// and the time limit belongs to this run alone.
std::optional<std::string> run_pac_script(const std::string& script, const std::string& url, std::uint64_t run_ms) {
  JSContextGroupRef group = JSContextGroupCreate();
  // The limit is in seconds: a run_ms of 8000 becomes 8.0. It is set before any code runs in the
  // group.
  JSContextGroupSetExecutionTimeLimit(group, static_cast<double>(run_ms) / 1000.0, &terminate_now, nullptr);
  JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
  define(ctx, "dnsResolve", &js_dns_resolve);
  define(ctx, "myIpAddress", &js_my_ip);
  std::optional<std::string> answer;
  // Runs code at global scope and gives null only when it throws. Code that ends without a value
  // still yields undefined, which is not a null pointer.
  auto eval = [&](const std::string& code) -> JSValueRef {
    JSStringRef s = JSStringCreateWithUTF8CString(code.c_str());
    JSValueRef exception = nullptr;
    JSValueRef v = JSEvaluateScript(ctx, s, nullptr, nullptr, 1, &exception);
    JSStringRelease(s);
    return exception ? nullptr : v;
  };
  // The helpers go first, since the script's top-level code may already call them. A script that
  // declares a function of the same name replaces the helper.
  if (eval(kPacHelpers) && eval(script)) {
    // The arguments go in as values, never as code.
    JSStringRef fn_name = JSStringCreateWithUTF8CString("FindProxyForURL");
    JSValueRef fn = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), fn_name, nullptr);
    JSStringRelease(fn_name);
    // A script without this function leaves the property undefined, which fails the object test,
    // so no answer comes back.
    if (fn && JSValueIsObject(ctx, fn) && JSObjectIsFunction(ctx, JSValueToObject(ctx, fn, nullptr))) {
      JSValueRef args[] = {js_text(ctx, url), js_text(ctx, host_of(url))};
      JSValueRef exception = nullptr;
      JSValueRef v = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, fn, nullptr), nullptr, 2, args, &exception);
      // Only a real string counts. js_string would turn a null or undefined result into the text
      // "null" or "undefined".
      if (!exception && v && JSValueIsString(ctx, v)) answer = js_string(ctx, v);
    }
  }
  // answer is a C++ copy by now, so nothing held by the context is used after this.
  JSGlobalContextRelease(ctx);
  JSContextGroupRelease(group);
  return answer;
}

ParsedProxies evaluate_pac(const std::string& pac_url, const std::string& probe_url, PacLimits limits) {
  auto script = fetch_script(pac_url, limits.fetch_ms);
  if (!script) return {};
  auto answer = run_pac_script(*script, probe_url, limits.run_ms);
  if (!answer) return {};
  return parse_proxy_server(pac_answer_to_proxy_text(*answer));
}

}  // namespace vesk::proxies
