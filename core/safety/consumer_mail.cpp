#include "safety/consumer_mail.h"

#include <algorithm>
#include <array>

namespace fm::safety {

namespace {

// 140 entries; a linear scan of short texts is cheaper than building a set.
constexpr std::array<std::string_view, 140> kConsumerMailDomains = {
    "163.com",        "a1.net",         "alice.it",       "aol.com",        "aol.de",
    "arcor.de",       "att.net",        "bellsouth.net",  "bigpond.com",    "bigpond.net.au",
    "bluewin.ch",     "blueyonder.co.uk", "bol.com.br",   "btinternet.com", "centrum.cz",
    "charter.net",    "comcast.net",    "cox.net",        "email.de",       "email.it",
    "earthlink.net",  "eclipso.de",     "fastmail.com",   "fastmail.fm",    "foxmail.com",
    "free.fr",        "freenet.de",     "gmail.com",      "gmx.at",         "gmx.ch",
    "gmx.com",        "gmx.de",         "gmx.net",        "googlemail.com", "hanmail.net",
    "hey.com",        "hotmail.co.uk",  "hotmail.com",    "hotmail.de",     "hotmail.es",
    "hotmail.fr",     "hotmail.it",     "hushmail.com",   "icloud.com",     "inbox.lv",
    "inbox.ru",       "interia.pl",     "juno.com",       "kabelmail.de",   "laposte.net",
    "libero.it",      "live.at",        "live.co.uk",     "live.com",       "live.de",
    "live.fr",        "live.nl",        "mac.com",        "mail.com",       "mail.de",
    "mail.ru",        "mailbox.org",    "me.com",         "msn.com",        "naver.com",
    "netcologne.de",  "netscape.net",   "o2.pl",          "onet.pl",        "online.de",
    "orange.fr",      "osnanet.de",     "outlook.at",     "outlook.com",    "outlook.de",
    "outlook.es",     "outlook.fr",     "outlook.it",     "posteo.de",      "posteo.net",
    "proton.me",      "protonmail.ch",  "protonmail.com", "qq.com",         "rambler.ru",
    "rediffmail.com", "rocketmail.com", "rogers.com",     "sbcglobal.net",  "seznam.cz",
    "sfr.fr",         "shaw.ca",        "sky.com",        "skynet.be",      "sunrise.ch",
    "t-online.de",    "talktalk.net",   "telenet.be",     "telia.com",      "telus.net",
    "tiscali.it",     "tuta.io",        "tutamail.com",   "tutanota.com",   "tutanota.de",
    "unitybox.de",    "verizon.net",    "versanet.de",    "virgilio.it",    "virginmedia.com",
    "vodafone.de",    "vodafonemail.de", "wanadoo.fr",    "web.de",         "windowslive.com",
    "wp.pl",          "xs4all.nl",      "yahoo.ca",       "yahoo.co.in",    "yahoo.co.jp",
    "yahoo.co.uk",    "yahoo.com",      "yahoo.com.au",   "yahoo.com.br",   "yahoo.de",
    "yahoo.es",       "yahoo.fr",       "yahoo.it",       "yandex.com",     "yandex.ru",
    "ymail.com",      "zoho.com",       "zohomail.com",   "ziggo.nl",       "bluemail.ch",
    "chello.nl",      "home.nl",        "kpnmail.nl",     "planet.nl",      "hetnet.nl",
};

constexpr bool sorted_table() {
    auto copy = kConsumerMailDomains;
    std::sort(copy.begin(), copy.end());
    return std::adjacent_find(copy.begin(), copy.end()) == copy.end();
}
static_assert(sorted_table(), "consumer mail domains must be distinct");

}  // namespace

bool is_consumer_mail_domain(std::string_view domain) {
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    return std::find(kConsumerMailDomains.begin(), kConsumerMailDomains.end(), domain) !=
           kConsumerMailDomains.end();
}

}  // namespace fm::safety
