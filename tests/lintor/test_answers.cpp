// TE answers as real servers send them, through real carrow processes: documents labelled in
// other ways, lists in a single-byte character set, answers that are no TE XML (logged with their
// status and first bytes, never with the password), and answers above the size limit.
#include "common/CError.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Sequencer.h"
#include "tests/lintor/DocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace doc_test;

namespace {

class QuietView : public SequencerView {
public:
    void SetAction(const std::string&) override {}
    void SetStatus(const std::string&) override {}
};

const std::string kLoginOk = TeReply("<ReturnCode>OK</ReturnCode><SessionId>S1</SessionId>");

bool IsLogin(const std::string& body) {
    return body.find("<Action>Login</Action>") != std::string::npos;
}

class AnswerTest : public LoopbackTeTest {
protected:
    // Logs in, then the TE answers every request with `reply`.
    void AnswerAfterLogin(Reply reply) {
        te_.Answer([reply](const std::string& body) {
            return IsLogin(body) ? Reply{200, "text/xml", kLoginOk} : reply;
        });
        ASSERT_TRUE(Login(doc_)) << doc_.err_obj.err_desc;
    }
};

// The label decides only for a body that is no PDF: a PDF is one whatever its label says.
TEST_F(AnswerTest, ADocumentIsTakenAsAPdfByItsLabelInAnyCaseOrByItsOwnSignature) {
    const std::string pdf = SamplePdf::Make("policy");
    const struct {
        const char* label;
        bool pdf_body;
        bool stored_as_pdf;
    } cases[] = {
        {"application/pdf", true, true},
        {"APPLICATION/PDF", true, true},
        {"Application/Pdf", true, true},
        {"application/pdf; charset=binary", true, true},
        {"text/xml", true, true},
        {"application/octet-stream", true, true},
        // A reply in XML labelled as a PDF with a parameter is read as the XML it is.
        {"application/pdf; charset=UTF-8", false, false},
        {"text/xml", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string body = c.pdf_body ? pdf : TeFailed("DocumentURLExpired");
        AnswerAfterLogin(Reply{200, c.label, body});
        const std::string name = temp_ + "doc" + std::to_string(++n);
        const std::string file = Download(doc_, "REF-1", name);
        if (c.stored_as_pdf) {
            EXPECT_EQ(file, name + ".pdf") << doc_.err_obj.err_desc;
            EXPECT_EQ(TestFiles::ReadAll(file), pdf) << "byte for byte";
        } else {
            EXPECT_EQ(file, "");
            EXPECT_EQ(doc_.err_obj.err_no, 1000);
            EXPECT_EQ(doc_.err_obj.err_desc, "This document has been removed from the print "
                                             "queue.  Please re-print your document.");
        }
        doc_.err_obj.Clear();
    }
}

// A list in ISO-8859-1 or windows-1252, declared in the XML declaration or, without one, in the
// answer's charset, is read as the text it stands for; undeclared, it is still refused.
TEST_F(AnswerTest, AListInADeclaredSingleByteCharacterSetIsRead) {
    const std::string entry = "<Data><DocumentList><DocumentEntry><DocumentRef>R1</DocumentRef>"
                              "<ClientId>M\xFC"
                              "LLER &amp; S\xD6HNE</ClientId><ProductId>\x80"
                              "5</ProductId><Status>R</Status></DocumentEntry></DocumentList>"
                              "</Data>";
    const std::string ok = "<Response><ReturnCode>OK</ReturnCode>" + entry + "</Response>";
    const struct {
        const char* name;
        std::string body;
        const char* content_type;
        const char* product; // empty: refused
    } cases[] = {
        {"Declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + ok, "text/xml",
         "\xC2\x80"
         "5"},
        {"CharsetOnly", "<?xml version=\"1.0\"?>" + ok, "text/xml; charset=iso-8859-1",
         "\xC2\x80"
         "5"},
        {"Windows1252", "<?xml version='1.0' encoding='windows-1252'?>" + ok,
         "text/xml; charset=UTF-8",
         "\xE2\x82\xAC"
         "5"},
        {"Undeclared", "<?xml version=\"1.0\"?>" + ok, "text/xml", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerAfterLogin(Reply{200, c.content_type, c.body});
        const bool searched = Search(doc_);
        if (*c.product == '\0') {
            EXPECT_FALSE(searched);
            EXPECT_NE(doc_.err_obj.err_desc.find("Invalid UTF-8 byte"), std::string::npos)
                << doc_.err_obj.err_desc;
        } else {
            ASSERT_TRUE(searched) << doc_.err_obj.err_desc;
            ASSERT_EQ(doc_.DocumentArray().RowCount(), 1u);
            const DocumentEntry& row = doc_.DocumentArray().Row(0);
            EXPECT_EQ(row.Text(DocumentEntry::ClientId), "M\xC3\xBCLLER & S\xC3\x96HNE");
            EXPECT_EQ(row.Text(DocumentEntry::ProductId), c.product);
        }
        doc_.err_obj.Clear();
    }
}

// A reference with line breaks (written as character references by the TE) is asked for as the
// TE listed it: the request carries it as references, which no line-wise reader can fold.
TEST_F(AnswerTest, AReferenceWithLineBreaksIsAskedForAsListed) {
    AnswerAfterLogin(Reply{200, "text/xml",
                           TeReply("<ReturnCode>OK</ReturnCode><Data><DocumentList><DocumentEntry>"
                                   "<DocumentRef>R-1&#13;&#10;*** EXIT</DocumentRef>"
                                   "</DocumentEntry></DocumentList></Data>")});
    ASSERT_TRUE(Search(doc_)) << doc_.err_obj.err_desc;
    ASSERT_EQ(doc_.DocumentArray().RowCount(), 1u);
    const std::string ref = doc_.DocumentArray().Row(0).Text(DocumentEntry::DocumentRef);
    EXPECT_EQ(ref, "R-1\r\n*** EXIT");
    te_.AnswerAlways(Reply{200, "application/pdf", SamplePdf::Make("x")});
    EXPECT_FALSE(Download(doc_, ref, temp_ + "doc").empty()) << doc_.err_obj.err_desc;
    const std::string request = te_.Bodies().back();
    EXPECT_NE(request.find("<DocumentRef>R-1&#13;&#10;*** EXIT</DocumentRef>"), std::string::npos)
        << request;
}

class LoggedAnswerTest : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        auto& s = MainMod::Settings();
        s.RootDir = dir_.File("root") + "/";
        std::filesystem::create_directories(s.RootDir);
        s.LogHandle = 0;
        ASSERT_TRUE(LogMod::NewLogFile()) << SharedError().err_desc;
        s.RootDir = kBinDir; // the handlers
    }
    void TearDown() override {
        MainMod::CloseLogFile();
        AnswerTest::TearDown();
    }
    std::string Log() const { return TestFiles::ReadAll(MainMod::Settings().LogFileName); }
};

// A web server's page where the TE's XML belongs: the log shows what came back, the password of
// a request that the server echoes never.
TEST_F(LoggedAnswerTest, AnAnswerThatIsNoTeXmlIsLoggedWithItsStatusAndFirstBytes) {
    const std::string html = "<html><body>Method Not Allowed\r\n<script>x</script></body></html>";
    const std::string other = "<?xml version=\"1.0\"?><Other><Echo>secret</Echo></Other>";
    const struct {
        const char* name;
        Reply reply;
        std::string logged;
    } cases[] = {
        {"HtmlPage",
         {405, "text/html", html},
         "   TE answer: HTTP 405 Method Not Allowed, text/html, " + std::to_string(html.size()) +
             " bytes: <html><body>Method Not Allowed\\r\\n<script>x</script></body></html>\r\n"},
        {"XmlOfAnotherKind",
         {200, "text/xml", other},
         "   TE answer: HTTP 200 OK, text/xml, " + std::to_string(other.size()) +
             " bytes: <?xml version=\"1.0\"?><Other><Echo>****</Echo></Other>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerAfterLogin(c.reply);
        Search(doc_);
        EXPECT_EQ(doc_.err_obj.err_no, 10002) << doc_.err_obj.err_desc;
        const std::string log = Log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("secret"), std::string::npos) << "the password reached the log";
        doc_.err_obj.Clear();
    }
}

// An answer above the limit is refused with a clear error before it is read whole: by the
// handler, which is told the limit with every job, and by the program itself.
TEST_F(AnswerTest, AnAnswerAboveTheLimitIsRefusedWithAClearError) {
    auto& s = MainMod::Settings();
    const std::string big =
        TeReply("<ReturnCode>OK</ReturnCode><Pad>" + std::string(1024 * 1024 + 10, 'x') + "</Pad>");
    const std::string refusal = "larger than the limit of 1048576 bytes";
    AnswerAfterLogin(Reply{200, "text/xml", big});
    // The handler: the whole operation as the progress dialog runs it.
    s.MaxAnswerMB = 1;
    QuietView view;
    Sequencer search(doc_, view);
    search.poll_interval_ms = 20;
    search.Take(OperationRequest{Operation::Search});
    search.Run();
    const OperationOutcome refused = search.Outcome();
    EXPECT_EQ(refused.error.err_no, 40100) << refused.error.err_desc;
    EXPECT_NE(refused.error.err_desc.find(refusal), std::string::npos) << refused.error.err_desc;
    EXPECT_FALSE(SharedError().IsError()) << "the outcome took it";
    // The program: an answer the handler delivered whole (no limit then) is still refused.
    s.MaxAnswerMB = 0;
    const OpRun run = RunSteps(
        doc_, [&] { return doc_.SearchStart({}); },
        [&] {
            s.MaxAnswerMB = 1;
            return doc_.SearchEnd();
        });
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(doc_.err_obj.err_no, 40100) << doc_.err_obj.err_desc;
    EXPECT_NE(doc_.err_obj.err_desc.find(refusal), std::string::npos) << doc_.err_obj.err_desc;
    doc_.err_obj.Clear();
    // Exactly at the limit: read as usual.
    const std::string head = "<?xml version=\"1.0\"?><Response><ReturnCode>OK</ReturnCode><Pad>";
    const std::string tail = "</Pad></Response>";
    AnswerAfterLogin(Reply{
        200, "text/xml", head + std::string(1024 * 1024 - head.size() - tail.size(), 'x') + tail});
    EXPECT_TRUE(Search(doc_)) << doc_.err_obj.err_desc;
    EXPECT_FALSE(doc_.err_obj.IsError()) << doc_.err_obj.err_desc;
}

} // namespace
