// te-sim's command line: reading the options and the help text.
#include "tesim/Options.h"

#include "tesim/TransactionEngine.h"

#include <charconv>
#include <cmath>

#ifndef TESIM_VERSION
// Used when the build defines no TESIM_VERSION, so VersionText then prints "te-sim 0".
#define TESIM_VERSION "0"
#endif

namespace tesim {

namespace {

// The whole text must be the number, within low and high inclusive, and out is left untouched on
// failure. from_chars takes no blanks or plus sign, so " 5", "+5" and "12x" are refused, and a
// value too large for int fails through ec.
bool ToInt(const std::string& text, int low, int high, int& out) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return false;
    out = value;
    return true;
}

} // namespace

// Reads every element of args as an option, starting from the first; the caller must leave the
// program name out. Anything not named keeps the value options already held. At the first error it
// stores the message in error and returns false. The rules that involve two options are checked
// only after all arguments are read.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    bool have_manifest = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inline_value = false;
        // Only a "--" name is split, at its first "=": "--fault=slow=500" gives name "--fault" and
        // value "slow=500", while "-h=1" stays whole and becomes an unknown option.
        if (name.rfind("--", 0) == 0) {
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                inline_value = true;
            }
        }
        // For switches: "--quiet=1" is refused, and a switch given twice just sets its target
        // again.
        const auto flag = [&](bool& target) {
            if (inline_value) {
                error = name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        // Takes the inline value, or else the next argument as it stands and moves i past it. So
        // "--port --quiet" reads "--quiet" as the port and fails as a bad value, and "--port="
        // yields an empty value that ToInt refuses.
        const auto take = [&]() {
            if (inline_value)
                return true;
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        // If ok ends false while error is still empty, a value check failed, and the generic
        // message below is built.
        bool ok = true;
        if (name == "--help" || name == "-h") {
            ok = flag(options.help);
        } else if (name == "--version") {
            ok = flag(options.version);
        } else if (name == "--quiet") {
            ok = flag(options.server.quiet);
        } else if (name == "--control") {
            ok = flag(options.server.control);
        } else if (name == "--one-session") {
            ok = flag(options.one_session);
        } else if (name == "--docs" || name == "--manifest") {
            // --docs and --manifest count as one option: "--docs /tmp/docs" serves
            // "/tmp/docs/manifest.tsv", and a second use of either name is refused.
            if ((ok = take())) {
                if (have_manifest) {
                    error = "give --docs or --manifest once";
                    return false;
                }
                have_manifest = true;
                options.manifest = name == "--docs" ? value + "/manifest.tsv" : value;
            }
        } else if (name == "--accounts") {
            // String options assign first and then refuse an empty value, so "--accounts=" is a
            // bad value. A repeated option overwrites the earlier one.
            ok = take() && !(options.accounts = value).empty();
        } else if (name == "--generate") {
            ok = take() && !(options.generate_dir = value).empty();
        } else if (name == "--count") {
            // --count and --files accept 1 to 1000000; ToInt leaves the field as it was when it
            // refuses the text.
            ok = take() && ToInt(value, 1, 1000000, options.sample.count);
        } else if (name == "--files") {
            ok = take() && ToInt(value, 1, 1000000, options.sample.files);
        } else if (name == "--seed") {
            // Read through an int limited to 0 to 2147483647, so the cast to unsigned keeps the
            // number unchanged. The assignment happens even when ToInt fails, but the false result
            // then ends parsing.
            int seed = 0;
            ok = take() && ToInt(value, 0, 2147483647, seed);
            options.sample.seed = static_cast<unsigned>(seed);
        } else if (name == "--port") {
            ok = take() && ToInt(value, 0, 65535, options.server.port);
        } else if (name == "--url-host") {
            ok = take() && !(options.server.url_host = value).empty();
        } else if (name == "--url-file") {
            ok = take() && !(options.url_file = value).empty();
        } else if (name == "--cert") {
            ok = take() && !(options.server.cert_file = value).empty();
        } else if (name == "--key") {
            ok = take() && !(options.server.key_file = value).empty();
        } else if (name == "--record") {
            ok = take() && !(options.server.record_dir = value).empty();
        } else if (name == "--threads") {
            ok = take() && ToInt(value, 1, 1024, options.server.threads);
        } else if (name == "--session-idle") {
            // strtod allows fractions and exponents ("1.5", "1e3") and skips leading blanks. The
            // rest must be consumed, and the value must be finite, above 0 and at most 365 days
            // (31536000 seconds). The empty check is needed because strtod on "" leaves end at the
            // terminator, which would pass; "inf" and "nan" fail isfinite.
            if ((ok = take())) {
                char* end = nullptr;
                const double seconds = std::strtod(value.c_str(), &end);
                ok = !value.empty() && *end == '\0' && std::isfinite(seconds) && seconds > 0 &&
                     seconds <= 365.0 * 86400;
                options.session_idle_seconds = seconds;
            }
        } else if (name == "--fault") {
            if ((ok = take())) {
                // ParseFault's own message gets a prefix, for example "--fault cutt: 'cutt' is no
                // fault word". Faults are kept in the order given.
                std::optional<Fault> fault = ParseFault(value, error);
                if (!fault) {
                    error = "--fault " + value + ": " + error;
                    return false;
                }
                options.faults.push_back(*fault);
            }
        } else {
            // The message quotes the argument whole, including any "=value".
            error = "unknown option '" + args[i] + "'";
            return false;
        }
        if (!ok) {
            // A more specific message that a lambda already set is kept.
            if (error.empty())
                error = "bad value '" + value + "' for " + name;
            return false;
        }
    }
    // Either both a certificate and a key or neither; one alone is refused.
    if (options.server.cert_file.empty() != options.server.key_file.empty()) {
        error = "HTTPS needs both --cert and --key";
        return false;
    }
    // Only --generate together with a manifest is refused here; serving options given with
    // --generate pass this check.
    if (!options.generate_dir.empty() && have_manifest) {
        error = "--generate writes a sample set and ends; serve it with --docs afterwards";
        return false;
    }
    return true;
}

// Ends in a line feed, so it can be written to standard output as it is.
std::string VersionText() {
    return std::string("te-sim ") + TESIM_VERSION + "\n";
}

// The help is two raw string literals around kControlHelp from TransactionEngine.h, so the control
// commands appear inside the CONTROL section, before EXAMPLES.
std::string HelpText() {
    std::string text = R"(Usage: te-sim [OPTIONS]
       te-sim --generate DIR [--count N] [--files N] [--seed N]

te-sim plays the remote Transaction Engine (TE) for the document printer: an HTTP
server on 127.0.0.1 that answers XML requests posted to /te/servlet/VNServlet
(Login, Logout, ListDocuments, GetDocument) the way the TE does, from a folder of
PDF files described by a manifest.

On start it prints the URL it serves as the first line of standard output, for
example
  http://127.0.0.1:24873/te/servlet/VNServlet
and logs one line per request on standard error. SIGTERM or SIGINT stop it.
Without --docs or --manifest it makes a sample set of 12 documents in a temporary
folder (removed when it stops), with the account: login id demo, password demo,
user id DEMO.

Serving:
  --docs DIR           serve DIR/manifest.tsv (accounts from DIR/accounts.tsv)
  --manifest FILE      serve this manifest (its File paths are relative to its folder)
  --accounts FILE      the accounts (default: accounts.tsv beside the manifest)
  --port N             listen on port N (default: a free port from 20000 to 32767;
                       the transfer handler cannot reach ports above 32767)
  --url-file F         also write the URL to F (complete once it exists, 0600)
  --url-host NAME      the host name the URL shows (default 127.0.0.1; it always
                       listens on 127.0.0.1 only), e.g. the name of the certificate
  --cert FILE --key FILE
                       serve HTTPS with this PEM certificate and key
  --session-idle S     a session unused for S seconds lapses (default 900;
                       fractions allowed)
  --one-session        a new login ends the earlier sessions of the same login id
  --record DIR         keep every request received: DIR/000001.head (request line
                       and headers, sorted by name) and DIR/000001.body (the body's
                       exact bytes), numbered in order of arrival from 1; DIR must be
                       missing or empty; files are 0600 and hold passwords
  --control            answer the control endpoint /control (see CONTROL)
  --fault FAULT        arm a fault from the start (repeatable; see FAULTS)
  --threads N          requests answered at once (default 32)
  --quiet              no request log
  --help, --version

Sample documents:
  --generate DIR       write doc-00001.pdf..., manifest.tsv and accounts.tsv (the
                       demo account) into DIR (made when missing, else empty), end
  --count N            entries in the manifest (default 12)
  --files N            PDF files the entries share in turn (default: one per
                       entry); e.g. --count 10000 --files 10 for a ListDocuments
                       answer of about 7.5 MB
  --seed N             values from this seed (default 1); dates follow the clock

THE TE'S ANSWERS
  Every answer is 200 with Content-Type "text/xml; charset=UTF-8": a document
  <ResponseTransaction Version="1.0"> holding Application and Action as asked,
  ReturnCode "OK" or "FAILED", and then:
    Login          SessionId
    ListDocuments  <Data><DocumentList><DocumentEntry>...the 17 fields...
    FAILED         <UserInfo><MessageId>CODE</MessageId><Message>text</Message>
  except a GetDocument that succeeds: the PDF file's bytes with the entry's
  ContentType (application/pdf when empty); the entry is then marked Status D
  with DownloadedOn the time of this download (held in memory only).
  Codes: LoginFailed (unknown login id, wrong password, user id not the
  account's, SystemLoginType not I), SessionInUseorNotFound (no such session,
  ended or lapsed), DocumentURLExpired (no document of that DocumentRef in the
  queue), InvalidRequest (not XML, unknown Application/Action, Phase not beginX,
  a QueuedOn that is no date, no DocumentRef), SystemError (the file cannot be
  read).
  ListDocuments criteria: every element of Data/DocumentEntry named like a field
  (and Data/DocumentRef); an empty one matches any document. Texts match whole,
  letter case ignored; Status and DocumentRef match exactly; QueuedOn and
  DownloadedOn match the day (YYYY-MM-DD, the time is ignored). OrderBy may name
  a field, optionally followed by ASC or DESC; empty keeps the manifest's order.
  A GET of the servlet path gets 405, other paths 404 (HTML pages).

MANIFEST (tab-separated UTF-8 text)
  Lines beginning with # and empty lines are skipped. The first other line
  names the columns: File and DocumentRef are required, any of DocumentType
  ContentType BusinessDomain SupplierId IntermediaryId ProductId TransRef
  TransCurrency TransAmt SupplierRef IntermediaryRef ClientId UserId QueuedOn
  DownloadedOn Status may follow, in any order (a missing column is empty).
  Each further line is one document, one value per column separated by one tab;
  \t \n \r \\ stand for tab, line feed, carriage return and backslash (other
  backslashes are kept). File is the PDF's path (relative to the manifest's
  folder); DocumentRef is unique; dates are YYYY-MM-DD HH:NN:SS (or empty);
  Status is N (New), R (Ready) or D (Downloaded).
  Example:
    File	DocumentRef	DocumentType	SupplierRef	QueuedOn	Status
    a.pdf	REF-1	Cover Note	POL/1	2024-03-01 09:30:00	R

ACCOUNTS (accounts.tsv)
  One account a line: login id, password, user id, separated by one tab; # lines
  and empty lines are skipped. Keep the file private: it holds passwords.

FAULTS
  A fault is written [N*][ACTION:]WORD[=VALUE]. It applies to the next request of
  the servlet (or the next N; 0* for every request until cleared), or only to
  requests of ACTION (Login, Logout, ListDocuments, GetDocument). Armed faults are
  used in the order armed; one fault a request. Words:
    html500            status 500 with an HTML error page; nothing is done
    notxml             status 200, a text/plain body that is not XML
    returncode[=TEXT]  ReturnCode TEXT (default ok) and nothing more
    teerror=CODE       ReturnCode FAILED with MessageId CODE
    nodata             ReturnCode OK and nothing more (no SessionId, no Data)
    lapse              the request's session ends: SessionInUseorNotFound
    slow[=MS]          the request is carried out, the answer waits MS ms (3000)
    cut                the request is carried out; the answer announces its whole
                       length, sends half and closes the connection
    contenttype=TYPE   the request is carried out; the answer's Content-Type is
                       TYPE (e.g. "application/pdf; charset=UTF-8")
  Examples: cut   3*html500   GetDocument:lapse   Login:teerror=loginfailed

CONTROL (with --control; anyone who can reach the port can use it)
  GET  /control   requests answered, sessions, documents, armed faults
  POST /control   commands, one a line; all are refused if one is wrong (400):
)";
    // Appended after the "POST /control" line, whose text ends in a colon that introduces these
    // commands.
    text += kControlHelp;
    text += R"(
EXAMPLES
  te-sim                                      # a sample set, a free port
  te-sim --generate /tmp/docs --count 40
  te-sim --docs /tmp/docs --port 8080 --control --record /tmp/requests
  te-sim --generate /tmp/big --count 10000 --files 10

  URL=http://127.0.0.1:8080/te/servlet/VNServlet
  curl -s -H 'content-type: text/plain' "$URL" --data-binary '<?xml version="1.0"?><RequestTransaction Version="1.0"><Application>Authentication</Application><Action>Login</Action><Data><SystemLoginType>I</SystemLoginType><SystemLoginId>demo</SystemLoginId><SystemLoginPassword>demo</SystemLoginPassword><SystemName>Rorivuru</SystemName><SystemVersion/><SystemUserId>DEMO</SystemUserId></Data></RequestTransaction>'
  curl -s "$URL" --data-binary '<?xml version="1.0"?><RequestTransaction Version="1.0"><Application>System</Application><Action>ListDocuments</Action><Phase>beginX</Phase><SessionId>ID</SessionId><Data><DocumentRef/><DocumentEntry><Status>R</Status></DocumentEntry></Data></RequestTransaction>'
  curl -s -o doc.pdf "$URL" --data-binary '<?xml version="1.0"?><RequestTransaction Version="1.0"><Application>System</Application><Action>GetDocument</Action><Phase>beginX</Phase><SessionId>ID</SessionId><Data><DocumentRef>REF</DocumentRef><DocumentEntry/></Data></RequestTransaction>'
  curl -s http://127.0.0.1:8080/control --data-binary 'GetDocument:cut'
  curl -s http://127.0.0.1:8080/control
)";
    return text;
}

} // namespace tesim
