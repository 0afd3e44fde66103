// 10,000 generated messages of about 20 KiB in the shapes real mail takes
// (newsletters with related images, plain replies, attachments, forwarded
// messages); shared by the MIME benchmarks.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "mime/compose.h"

namespace fm::bench {

using fm::mime::compose::base64_encode;

inline std::string filler(std::mt19937& rng, std::size_t size) {
    static constexpr std::string_view kWords[] = {
        "the",  "quarterly", "report",  "Zürich", "meeting", "café",   "budget",  "Grüße",
        "team", "schedule",  "project", "東京",   "review",  "office", "numbers", "invoice"};
    std::string out;
    std::size_t column = 0;
    while (out.size() < size) {
        const auto w = kWords[rng() % std::size(kWords)];
        out += w;
        column += w.size() + 1;
        if (column > 70) {
            out += "\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

inline std::string binary(std::mt19937& rng, std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

inline std::string wrap64(const std::string& b64) {
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

inline std::string headers(int i, std::string_view content_type) {
    return "Received: from mx" + std::to_string(i) +
           ".example.net (mx.example.net [192.0.2.1])\r\n"
           "\tby mail.example.org with ESMTPS id abc" +
           std::to_string(i) +
           "\r\n"
           "\tfor <anna@example.org>; Thu, 17 Dec 2026 07:02:11 +0000\r\n"
           "Authentication-Results: mail.example.org; dkim=pass header.d=example.net;\r\n "
           "spf=pass\r\n"
           "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.net>\r\n"
           "To: Anna Berg <anna@example.org>, \"Team, Sales\" <sales@example.org>\r\n"
           "Subject: =?UTF-8?Q?Re:_Quartalsbericht_f=C3=BCr_Q4?=\r\n"
           "Date: Thu, 17 Dec 2026 08:02:00 +0100\r\n"
           "Message-ID: <msg-" +
           std::to_string(i) +
           "@example.net>\r\n"
           "References: <a@example.org> <b@example.org>\r\nIn-Reply-To: <b@example.org>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: " +
           std::string(content_type) + "\r\n\r\n";
}

inline std::string make_message(int i, std::mt19937& rng) {
    switch (i % 4) {
        case 0: {  // newsletter: alternative(text, related(html, image))
            return headers(i, "multipart/alternative; boundary=\"alt\"") +
                   "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   filler(rng, 4000) +
                   "\r\n--alt\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
                   "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" +
                   filler(rng, 8000) +
                   "</p><img src=\"cid:logo\"></body></html>\r\n--rel\r\n"
                   "Content-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: "
                   "base64\r\n\r\n" +
                   wrap64(base64_encode(binary(rng, 5000))) + "--rel--\r\n--alt--\r\n";
        }
        case 1:  // plain reply
            return headers(i, "text/plain; charset=utf-8; format=flowed") + filler(rng, 19000) +
                   "\r\n";
        case 2:  // text with a PDF attachment
            return headers(i, "multipart/mixed; boundary=\"mix\"") +
                   "--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + filler(rng, 3000) +
                   "\r\n--mix\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                   "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                   wrap64(base64_encode("%PDF-1.7\n" + binary(rng, 12000))) + "--mix--\r\n";
        default:  // forwarded message
            return headers(i, "multipart/mixed; boundary=\"fw\"") +
                   "--fw\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n--fw\r\n"
                   "Content-Type: message/rfc822\r\n\r\n" +
                   headers(i + 1, "multipart/alternative; boundary=\"in\"") +
                   "--in\r\nContent-Type: text/plain\r\n\r\n" + filler(rng, 8000) +
                   "\r\n--in\r\nContent-Type: text/html\r\n\r\n<p>" + filler(rng, 9000) +
                   "</p>\r\n--in--\r\n\r\n--fw--\r\n";
    }
}

inline const std::vector<std::string>& messages() {
    static const std::vector<std::string> list = [] {
        std::mt19937 rng(7);
        std::vector<std::string> out;
        for (int i = 0; i < 10000; ++i) out.push_back(make_message(i, rng));
        return out;
    }();
    return list;
}

}  // namespace fm::bench
