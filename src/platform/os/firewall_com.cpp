// The firewall's services as the system offers them: on Windows through
// COM (the network list and the firewall policy), elsewhere none.

#include "platform/os/firewall.hpp"

#if defined(_WIN32)

#include <initguid.h>
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <netfw.h>
#include <netlistmgr.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/base/console.hpp"
#include "platform/os/os.hpp"

namespace quenara::platform::os {

namespace {

// Each failing call is named once on standard error, not every minute.
void LogOnce(const std::string& what, HRESULT hr) {
  // Function statics are shared by all threads that run a check, so the lock covers both the
  // lookup and the write. Without it two threads could change the set at once.
  static std::mutex mu;
  static std::set<std::string> logged;
  std::lock_guard lock(mu);
  // The key is the call's text alone, without the code. If INetwork::GetName fails once with
  // 0x80070005 and later with another code, the second failure stays silent.
  if (!logged.insert(what).second) return;
  // An HRESULT has 32 bits, so the text is at most 10 characters and the terminator, 11 of the 16
  // bytes.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  WriteLine(stdout, "firewall check: " + what + " failed (" + code + "); its state is unknown");
}

// Logging happens once for each call name, but the error goes back to the caller every time, code
// included, so a repeated failure still reaches whoever asked.
Error Failed(const std::string& what, HRESULT hr) {
  LogOnce(what, hr);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return MakeError(what + ": " + code);
}

// COM on the calling thread for as long as it lives: pool threads run other
// work too, so each check enters and leaves the apartment.
class Apartment {
 public:
  // The destructor must balance every success, and S_FALSE (COM was already initialised on this
  // thread) counts as one. RPC_E_CHANGED_MODE added no reference, so uninitialising then would
  // take away somebody else's.
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  // A thread already in another apartment can still call.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// One interface pointer, released with its holder.
template <class T>
class Com {
 public:
  // Copying is deleted because two holders of one pointer would release it twice.
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  // Hands out the address for a COM call to fill. The old pointer is released first, since the
  // call overwrites it without looking.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Owns one COM string. SysFreeString accepts null, so an unfilled holder needs no check, and put()
// frees the previous text, which lets one Bstr serve several getters in a row.
class Bstr {
 public:
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR* put() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::string utf8() const {
    if (s_ == nullptr) return {};
    // The length comes from the BSTR's own prefix and not from a search for a zero. The path
    // serves purely as the converter from wide text to UTF-8, for names that are not paths too.
    return PathToUtf8(std::filesystem::path(std::wstring(s_, SysStringLen(s_))));
  }

 private:
  BSTR s_ = nullptr;
};

// VariantInit has to run before a call fills the value, and VariantClear then drops whatever it
// holds, including the reference to a rule object.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }
  VARIANT* get() { return &v_; }

 private:
  VARIANT v_;
};

// Braces, hyphens and 32 uppercase hex digits make 38 characters, so 40 bytes hold them with the
// terminator. The form must stay as it is, since adapter ids are compared as text.
std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

NetworkCategory CategoryOf(NLM_NETWORK_CATEGORY c) {
  switch (c) {
    case NLM_NETWORK_CATEGORY_PUBLIC:
      return NetworkCategory::kPublic;
    case NLM_NETWORK_CATEGORY_PRIVATE:
      return NetworkCategory::kPrivate;
    case NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED:
      return NetworkCategory::kDomain;
  }
  // A value outside the three cases, such as one a later system might add, ends up here as
  // unknown.
  return NetworkCategory::kUnknown;
}

// Keeps no state between calls: each method enters COM, creates its own objects, copies what it
// needs into plain structs and lets everything go on return. No interface pointer leaves the
// thread that obtained it.
class ComFirewallServices final : public FirewallServices {
 public:
  Result<std::vector<ConnectedNetwork>> Networks() override {
    // Declared before the interface holders so that it is destroyed after them. Releasing a
    // pointer once COM has been left would be an error, and the early returns rely on the same
    // order.
    Apartment com;
    if (!com.usable()) return Failed("CoInitializeEx", com.result());
    Com<INetworkListManager> list;
    HRESULT hr = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                  list.put_void());
    if (FAILED(hr)) return Failed("NetworkListManager", hr);
    Com<IEnumNetworkConnections> connections;
    if (FAILED(hr = list->GetNetworkConnections(connections.put()))) {
      return Failed("INetworkListManager::GetNetworkConnections", hr);
    }
    std::vector<ConnectedNetwork> out;
    for (;;) {
      // A fresh holder for each round releases the connection at the end of it, also on continue.
      Com<INetworkConnection> connection;
      ULONG fetched = 0;
      hr = connections->Next(1, connection.put(), &fetched);
      if (FAILED(hr)) return Failed("IEnumNetworkConnections::Next", hr);
      // Next answers S_FALSE when fewer items than asked for remain. That is a success code, so
      // FAILED does not catch it and the end needs this test.
      if (hr != S_OK || fetched == 0) break;
      GUID adapter{};
      if (FAILED(hr = connection->GetAdapterId(&adapter))) {
        LogOnce("INetworkConnection::GetAdapterId", hr);
        // The adapter id is what ties a network to an adapter, so a connection without one is left
        // out while the others are still listed.
        continue;
      }
      ConnectedNetwork n;
      n.adapter_id = GuidText(adapter);
      Com<INetwork> network;
      if (FAILED(hr = connection->GetNetwork(network.put()))) {
        LogOnce("INetworkConnection::GetNetwork", hr);
        continue;
      }
      // A name or category that cannot be read does not drop the network: the name stays empty,
      // the category kUnknown.
      Bstr name;
      if (SUCCEEDED(hr = network->GetName(name.put()))) {
        n.name = name.utf8();
      } else {
        LogOnce("INetwork::GetName", hr);
      }
      NLM_NETWORK_CATEGORY category{};
      if (SUCCEEDED(hr = network->GetCategory(&category))) {
        n.category = CategoryOf(category);
      } else {
        LogOnce("INetwork::GetCategory", hr);
      }
      out.push_back(std::move(n));
    }
    return out;
  }

  Result<FirewallPolicy> Policy() override {
    Apartment com;
    if (!com.usable()) return Failed("CoInitializeEx", com.result());
    Com<INetFwPolicy2> policy;
    HRESULT hr = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                  policy.put_void());
    if (FAILED(hr)) return Failed("NetFwPolicy2", hr);
    FirewallPolicy out;
    // Reads one profile. A failure gives nothing for that profile alone, and the other two are
    // still asked.
    auto enabled = [&](NET_FW_PROFILE_TYPE2 profile, const char* name) -> std::optional<bool> {
      VARIANT_BOOL on = VARIANT_FALSE;
      const HRESULT r = policy->get_FirewallEnabled(profile, &on);
      if (FAILED(r)) {
        LogOnce(std::string("INetFwPolicy2::get_FirewallEnabled(") + name + ")", r);
        return std::nullopt;
      }
      // VARIANT_TRUE is -1, not 1, hence the comparison with VARIANT_FALSE.
      return on != VARIANT_FALSE;
    };
    out.enabled_domain = enabled(NET_FW_PROFILE2_DOMAIN, "domain");
    out.enabled_private = enabled(NET_FW_PROFILE2_PRIVATE, "private");
    out.enabled_public = enabled(NET_FW_PROFILE2_PUBLIC, "public");

    Com<INetFwRules> rules;
    if (FAILED(hr = policy->get_Rules(rules.put()))) return Failed("INetFwPolicy2::get_Rules", hr);
    // The collection hands out its enumerator as a bare IUnknown, so the interface that can step
    // through the rules has to be queried from it.
    Com<IUnknown> unknown;
    if (FAILED(hr = rules->get__NewEnum(unknown.put()))) return Failed("INetFwRules::get__NewEnum", hr);
    Com<IEnumVARIANT> each;
    if (FAILED(hr = unknown->QueryInterface(IID_IEnumVARIANT, each.put_void()))) {
      return Failed("INetFwRules enumerator", hr);
    }
    for (;;) {
      Variant item;
      ULONG fetched = 0;
      hr = each->Next(1, item.get(), &fetched);
      // An error midway discards the rules read so far, and the caller gets an error instead of a
      // policy.
      if (FAILED(hr)) return Failed("IEnumVARIANT::Next", hr);
      if (hr != S_OK || fetched == 0) break;
      // The variant's type is checked before pdispVal is read, because the union's other members
      // would make no valid pointer.
      if (item.get()->vt != VT_DISPATCH || item.get()->pdispVal == nullptr) continue;
      Com<INetFwRule> rule;
      if (FAILED(item.get()->pdispVal->QueryInterface(IID_INetFwRule, rule.put_void()))) continue;
      // Each getter below changes its field only on success, otherwise the struct's default stays.
      // A null string becomes empty text, which for the application means any program.
      FirewallRule r;
      Bstr text;
      if (SUCCEEDED(rule->get_Name(text.put()))) r.name = text.utf8();
      if (SUCCEEDED(rule->get_ApplicationName(text.put()))) r.application = text.utf8();
      if (SUCCEEDED(rule->get_LocalPorts(text.put()))) r.local_ports = text.utf8();
      LONG protocol = kProtocolAny;
      if (SUCCEEDED(rule->get_Protocol(&protocol))) r.protocol = static_cast<int>(protocol);
      NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
      if (SUCCEEDED(rule->get_Direction(&direction))) r.inbound = direction == NET_FW_RULE_DIR_IN;
      NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
      if (SUCCEEDED(rule->get_Action(&action))) r.allow = action == NET_FW_ACTION_ALLOW;
      VARIANT_BOOL on = VARIANT_TRUE;
      if (SUCCEEDED(rule->get_Enabled(&on))) r.enabled = on != VARIANT_FALSE;
      LONG profiles = 0;
      // The value is a bit mask: 6 is private (2) plus public (4), without domain.
      if (SUCCEEDED(rule->get_Profiles(&profiles))) r.profiles = static_cast<std::uint32_t>(profiles);
      out.rules.push_back(std::move(r));
    }
    return out;
  }
};

}  // namespace

// Creating the object touches no COM. Each later call initialises it on its own thread, so the
// object may be made on one thread and used on another.
std::unique_ptr<FirewallServices> SystemFirewallServices() { return std::make_unique<ComFirewallServices>(); }

bool HasWindowsFirewall() { return true; }

}  // namespace quenara::platform::os

#else

namespace quenara::platform::os {

namespace {

class NoFirewallServices final : public FirewallServices {
 public:
  // An error and not an empty list, which would claim that the machine has no networks.
  Result<std::vector<ConnectedNetwork>> Networks() override { return MakeError("no network list on this system"); }
  Result<FirewallPolicy> Policy() override { return MakeError("no Windows Firewall on this system"); }
};

}  // namespace

std::unique_ptr<FirewallServices> SystemFirewallServices() { return std::make_unique<NoFirewallServices>(); }

bool HasWindowsFirewall() { return false; }

}  // namespace quenara::platform::os

#endif
