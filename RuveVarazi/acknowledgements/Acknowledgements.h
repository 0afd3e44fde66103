// The list of software packages the app is built from, decoded and checked
// from the JSON resource ":/Acknowledgements.json" that the build generates
// from the Debian copyright files; its search, grouping by licence, licence
// titles and the reflowing of hard-wrapped licence texts.
//
// Plain immutable values: safe to copy between threads. Loading runs off the
// main thread; the other operations are pure.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace fm::ui {

class Acknowledgements {
  public:
    struct Package {
        QString name;
        QString version;
        QString declared;
        QStringList licenses;
        std::optional<QUrl> url;
        QStringList texts;
        friend bool operator==(const Package&, const Package&) = default;
    };

    struct Group {
        QStringList licenses;
        QString title;
        std::vector<Package> packages;
        friend bool operator==(const Group&, const Group&) = default;
    };

    // The list's own failures. Decoder and file errors are thrown as they
    // come (`DecodeError`, `ReadError`).
    class LoadError : public std::exception {
      public:
        enum class Kind { badTextIndex, unknownLicense, resourceMissing };
        static LoadError badTextIndex(QString package, std::int64_t index);
        static LoadError unknownLicense(QString package, QString license);
        static LoadError resourceMissing();
        Kind kind() const { return kind_; }
        const QString& package() const { return package_; }
        const QString& license() const { return license_; }
        std::int64_t index() const { return index_; }
        const char* what() const noexcept override;
        friend bool operator==(const LoadError& a, const LoadError& b) {
            return a.kind_ == b.kind_ && a.package_ == b.package_ && a.license_ == b.license_ &&
                   a.index_ == b.index_;
        }

      private:
        Kind kind_ = Kind::resourceMissing;
        QString package_;
        QString license_;
        std::int64_t index_ = 0;
    };

    // Not JSON, wrong types, a missing key: the decoder's message.
    class DecodeError : public std::exception {
      public:
        explicit DecodeError(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

      private:
        std::string message_;
    };

    class ReadError : public std::exception {
      public:
        explicit ReadError(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

      private:
        std::string message_;
    };

    static constexpr const char* kResourcePath = ":/Acknowledgements.json";

    Acknowledgements() = default;
    // Decodes and validates; the first failing entry ends the load.
    explicit Acknowledgements(const QByteArray& data);

    // Reads the resource (tests may point it elsewhere; an empty path
    // restores the resource).
    static Acknowledgements loadResource();
    static void setResourcePathForTesting(const QString& path);

    const std::vector<Package>& packages() const { return packages_; }
    const QMap<QString, QString>& licenses() const { return licenses_; }

    std::vector<Group> groups(const QString& query) const;
    QString licenseTitle(const QStringList& licenses) const;
    static QString reflow(const QString& text);

    friend bool operator==(const Acknowledgements&, const Acknowledgements&) = default;

  private:
    std::vector<Package> packages_;
    QMap<QString, QString> licenses_;
};

}  // namespace fm::ui
