// Data-collection forms, colours and layers: what reads, what fails, and what
// is written back.

#include "ModelTestSupport.h"
#include "model/Color.h"
#include "model/DataCollection.h"
#include "model/DataCollectionResponse.h"
#include "model/LayerContainer.h"

#include <gtest/gtest.h>

using namespace tolva;
using namespace modeltest;

namespace {

// Smallest question document that decodes. The tests change one key of it at a time through
// with(), so a failing row points to that key. The stored type text is "phone_number", while the
// enumerator is phoneNumber; the two spellings are not interchangeable.
const QVariantMap kQuestion{{"type", "phone_number"}, {"optional", false}, {"name", "phone"}};

// Required keys must be present and of the right type. An optional key may be missing or null, but
// a value of the wrong type still fails the question: "answers" reads as null and fails as a list
// of numbers.
TEST(DataCollectionRecords, QuestionsReadStrictlyAndWriteOnlyWhatIsPresent) {
    struct Case {
        const char* what;
        QVariantMap document;
        bool reads;
    };
    const Case cases[] = {
        {"minimal", kQuestion, true},
        {"case name instead of stored value", with(kQuestion, "type", "phoneNumber"), false},
        {"unknown type", with(kQuestion, "type", "radio"), false},
        {"without optional", with(kQuestion, "optional", absent()), false},
        {"optional as text", with(kQuestion, "optional", "no"), false},
        {"without name", with(kQuestion, "name", absent()), false},
        {"answers null", with(kQuestion, "answers", null()), true},
        {"answers not texts", with(kQuestion, "answers", QVariantList{1, 2}), false},
        {"unknown keys ignored", with(kQuestion, "colour", "red"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(reads<DataCollectionQuestion>(c.document), c.reads) << c.what;

    // A null "answers" becomes an empty optional, and encode() leaves empty optionals out. The
    // document therefore comes back without the "answers" key instead of with a null in it.
    const DataCollectionQuestion q = DataCollectionQuestion::decode(with(kQuestion, "answers", null()));
    EXPECT_EQ(q.type, DataCollectionType::phoneNumber);
    EXPECT_FALSE(q.answers);
    EXPECT_FALSE(q.text);
    EXPECT_EQ(q.encode(), kQuestion);  // exactly the three keys

    // Both optional keys are filled here, so comparing whole maps also catches a key that is read
    // but not written.
    const QVariantMap full = with(with(kQuestion, "answers", QVariantList{"a", "b"}), "text", "Your phone?");
    EXPECT_EQ(DataCollectionQuestion::decode(full).encode(), full);
}

// Decoding is all or nothing: a form with a question it cannot read is refused, not shortened to
// the questions it can.
TEST(DataCollectionRecords, OneBadQuestionFailsTheForm) {
    const QVariantMap form{{"html", "<p>Hi</p>"}, {"questions", QVariantList{kQuestion}}};
    const DataCollection read = DataCollection::decode(form);
    ASSERT_EQ(read.questions.size(), 1u);
    EXPECT_EQ(read.encode(), form);

    // The first question is valid, so only the second one's type "x" can make the form fail.
    EXPECT_FALSE(reads<DataCollection>(with(form, "questions", QVariantList{kQuestion, with(kQuestion, "type", "x")})));
    EXPECT_FALSE(reads<DataCollection>(with(form, "html", absent())));
    EXPECT_FALSE(reads<DataCollection>(with(form, "questions", absent())));
}

TEST(DataCollectionRecords, AnswersAndResponsesRoundTrip) {
    // The question is the required half of an answer; the answer text itself may be null, which
    // stands for unanswered and is not written back.
    EXPECT_FALSE(reads<DataCollectionAnswer>(QVariantMap{{"answer", "x"}}));
    const DataCollectionAnswer unanswered = DataCollectionAnswer::decode({{"answer", null()}, {"question", kQuestion}});
    EXPECT_FALSE(unanswered.answer);
    EXPECT_EQ(sortedKeys(unanswered.encode()), QStringList{"question"});

    // The date carries a +02:00 offset on purpose. It is held as text, so the same characters must
    // come back, with no conversion to another time zone.
    const QVariantMap response{
        {"createdDate", "2024-05-01T10:00:00+02:00"},
        {"responses", QVariantList{QVariantMap{{"answer", "+4412345"}, {"question", kQuestion}}}}};
    const DataCollectionResponse read = DataCollectionResponse::decode(response);
    // ASSERT, not EXPECT: the next check indexes into the list, so the test has to stop here if it
    // is empty.
    ASSERT_EQ(read.responses.size(), 1u);
    EXPECT_EQ(read.responses[0]->answer, QString("+4412345"));
    EXPECT_EQ(read.encode(), response);
    EXPECT_FALSE(reads<DataCollectionResponse>(with(response, "createdDate", absent())));
    // The empty map has no question, so it fails as an answer and takes the whole response with
    // it.
    EXPECT_FALSE(reads<DataCollectionResponse>(with(response, "responses", QVariantList{QVariantMap{}})));
}

// Descriptions go into the log file, so they name the question type and
// whether it was answered, never the answer.
TEST(DataCollectionRecords, DescriptionsNeverCarryTheAnswer) {
    // With no answers the list still prints as an empty pair of brackets below the count.
    DataCollectionResponse empty;
    empty.createdDate = "D";
    EXPECT_EQ(empty.description(), "DataCollectionResponse createdDate=D, 0 answers:\n[]\n");

    DataCollectionQuestion segment;
    segment.type = DataCollectionType::segment;
    DataCollectionQuestion password;
    password.type = DataCollectionType::password;
    DataCollectionResponse response;
    response.createdDate = "D";
    // The first two entries carry answers and the third has none, so both answered=yes and
    // answered=no appear in the output.
    response.responses = {std::make_shared<DataCollectionAnswer>(segment, "Yes"),
                          std::make_shared<DataCollectionAnswer>(password, "hunter2"),
                          std::make_shared<DataCollectionAnswer>(DataCollectionQuestion{DataCollectionType::email, {}, {}, false, "e"})};
    EXPECT_EQ(response.responses[2]->description(), "Question type=email answered=no");
    // Each entry is its index, the answer's description and a line break. The list shows its
    // entries quoted and escaped, so that break appears as a backslash and an n; only the breaks
    // outside the quotes are real ones.
    EXPECT_EQ(response.description(),
              "DataCollectionResponse createdDate=D, 3 answers:\n"
              "[\"0: Question type=segment answered=yes\\n\", \"1: Question type=password answered=yes\\n\", "
              "\"2: Question type=email answered=no\\n\"]\n");
    // Both given answers are searched for. The search is case-sensitive, so the "yes" in
    // answered=yes does not match the answer "Yes".
    EXPECT_FALSE(response.description().contains("hunter2"));
    EXPECT_FALSE(response.description().contains("Yes"));
}

// Alpha comes last in the text, unlike Qt's own #AARRGGBB form: "#ff880080" is red 255, green 136,
// blue 0 and alpha 128.
TEST(ColorRecord, ReadsAndWritesHexTexts) {
    struct Case {
        const char* text;
        QColor colour;     // invalid: does not decode
        const char* written;
    };
    // Upper-case digits are read but lower-case ones are written, and a full alpha of ff is
    // dropped on writing. Only six or eight digits after the # are accepted, so the three-digit
    // short form fails, as do seven and ten digits. "#12345G" has the right length and is wrong
    // only in its last digit.
    const Case cases[] = {
        {"#FF8800", QColor(255, 136, 0), "#ff8800"},
        {"#ff880080", QColor(255, 136, 0, 128), "#ff880080"},
        {"#ff8800ff", QColor(255, 136, 0), "#ff8800"},
        {"#000000", QColor(0, 0, 0), "#000000"},
        {"ff8800", QColor(), nullptr},
        {"#f80", QColor(), nullptr},
        {"#ff88001", QColor(), nullptr},
        {"#ff8800aa11", QColor(), nullptr},
        {"#gggggg", QColor(), nullptr},
        {"#12345G", QColor(), nullptr},
    };
    for (const Case& c : cases) {
        const QVariantMap document{{"hex", c.text}};
        // Rows with an invalid colour must throw. Reaching the line after decode() is itself the
        // failure, because the text was accepted.
        if (!c.colour.isValid()) {
            try {
                Color::decode(document);
                ADD_FAILURE() << c.text << " read";
            } catch (const Color::EncoderError& e) {
                EXPECT_EQ(e.which(), Color::EncoderError::Case::couldNotDecodeColor) << c.text;
            }
            continue;
        }
        const Color colour = Color::decode(document);
        // Compares the 8-bit channels, since QColor's own equality also looks at the colour model
        // and at finer component values.
        EXPECT_EQ(colour.value().rgba(), c.colour.rgba()) << c.text;
        EXPECT_EQ(colour.encode(), (QVariantMap{{"hex", c.written}})) << c.text;
    }

    // A missing or non-text "hex" is the decoder's own error.
    for (const QVariantMap& document : {QVariantMap{}, QVariantMap{{"hex", 0xff8800}}}) {
        // The two error types must stay distinct: couldNotDecodeColor is for a text that is no
        // colour, DecodingError for a "hex" that is missing or not text. The empty last handler is
        // the passing outcome.
        try {
            Color::decode(document);
            ADD_FAILURE() << "read";
        } catch (const Color::EncoderError&) {
            ADD_FAILURE() << "colour error instead of the decoder's";
        } catch (const DecodingError&) {
        }
    }
}

// hexString() leaves the alpha digits out only for a fully opaque colour, and gives no text for an
// invalid one.
TEST(ColorRecord, HexStringOfEveryKindOfColour) {
    // 0.999 * 255 is 254.7, which rounds to ff. The digits are still expected, so opacity has to
    // be judged on the unrounded alpha and not on the rounded byte.
    QColor almostOpaque(255, 136, 0);
    almostOpaque.setAlphaF(0.999f);
    QColor clear(255, 136, 0);
    clear.setAlphaF(0);
    struct Case {
        const char* what;
        QColor colour;
        std::optional<QString> text;
    };
    // Colours of other models are converted to RGB first. HSV value 0.5 gives 128, or 80 in hex,
    // in each channel; CMYK with full magenta and yellow gives pure red. In the extended row 1.2
    // is clamped to ff and -0.1 to 00.
    const Case cases[] = {
        {"alpha just below 1 keeps its digits", almostOpaque, "#ff8800ff"},
        {"alpha 0", clear, "#ff880000"},
        {"grey through HSV", QColor::fromHsvF(0, 0, 0.5), "#808080"},
        {"CMYK", QColor::fromCmyk(0, 255, 255, 0), "#ff0000"},
        // Wide-gamut components outside 0...1 are clamped, so the text reads back.
        {"extended", QColor::fromRgbF(1.2f, -0.1f, 0.5f), "#ff0080"},
        {"invalid", QColor(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(hexString(c.colour), c.text) << c.what;
    // Where hexString() returns nothing, encode() throws, so no document with an empty or made-up
    // colour is written.
    try {
        Color(QColor()).encode();
        ADD_FAILURE() << "an invalid colour was written";
    } catch (const Color::EncoderError& e) {
        EXPECT_EQ(e.which(), Color::EncoderError::Case::couldNotEncodeColor);
    }
}

// The container looks at "type" first and then applies the rules of that kind, so the same key can
// be required for one kind and ignored for another.
TEST(LayerRecords, ContainersReadTheKindNamedByType) {
    const QVariantMap media{{"type", "media"}, {"resizingBehavior", "scaleAspectFill"}, {"order", 2}};
    const QVariantMap photo{{"type", "photo"}, {"storagePath", "p/1.png"}};
    struct Case {
        const char* what;
        QVariantMap document;
        std::optional<LayerType> kind;  // none: does not read
        QStringList writtenKeys;
    };
    // "order" must be a whole number: 2 reads, 2.5 does not. Photos need "resizingBehavior" even
    // though they have a path. A null alpha counts as missing and is not written back, but a text
    // alpha fails. Origin and size each need two numbers. A key that belongs to another kind is
    // dropped, as with "storagePath" on a liveview.
    const Case cases[] = {
        {"media minimal", media, LayerType::media, {"order", "resizingBehavior", "type"}},
        {"media without order", with(media, "order", absent()), std::nullopt, {}},
        {"media with fractional order", with(media, "order", 2.5), std::nullopt, {}},
        {"photo without resizing", photo, std::nullopt, {}},
        {"photo", with(photo, "resizingBehavior", "none"), LayerType::photo, {"resizingBehavior", "storagePath", "type"}},
        {"unknown resizing", with(photo, "resizingBehavior", "stretch"), std::nullopt, {}},
        {"color without color", QVariantMap{{"type", "color"}}, std::nullopt, {}},
        {"color", QVariantMap{{"type", "color"}, {"color", QVariantMap{{"hex", "#112233"}}}}, LayerType::color, {"color", "type"}},
        {"unknown type", QVariantMap{{"type", "sticker"}}, std::nullopt, {}},
        {"type not text", QVariantMap{{"type", 3}}, std::nullopt, {}},
        {"no type", QVariantMap{{"name", "x"}}, std::nullopt, {}},
        {"liveview drops foreign keys", QVariantMap{{"type", "liveview"}, {"storagePath", "x"}}, LayerType::liveview, {"type"}},
        {"alpha null", QVariantMap{{"type", "none"}, {"alpha", null()}}, LayerType::none, {"type"}},
        {"alpha text", QVariantMap{{"type", "none"}, {"alpha", "0.5"}}, std::nullopt, {}},
        {"origin of one number", QVariantMap{{"type", "none"}, {"origin", QVariantList{0.5}}}, std::nullopt, {}},
        {"size of texts", QVariantMap{{"type", "none"}, {"size", QVariantList{"1", "1"}}}, std::nullopt, {}},
        {"video with geometry", QVariantMap{{"type", "video"}, {"origin", QVariantList{0.1, 0.2}}, {"size", QVariantList{1, 1}},
                                           {"rotation", 90}, {"name", "v"}},
         LayerType::video, {"name", "origin", "rotation", "size", "type"}},
    };
    for (const Case& c : cases) {
        if (!c.kind) {
            EXPECT_FALSE(reads<LayerContainer>(c.document)) << c.what;
            continue;
        }
        const LayerContainer layer = LayerContainer::decode(c.document);
        EXPECT_EQ(layer.type(), *c.kind) << c.what;
        EXPECT_EQ(sortedKeys(layer.encode()), c.writtenKeys) << c.what;
        // The key list above covers names only; reading the written document again compares the
        // values too.
        EXPECT_EQ(LayerContainer::decode(layer.encode()), layer) << c.what;
    }
    const LayerContainer read = LayerContainer::decode(media);
    ASSERT_TRUE(read.as<MediaLayer>());
    EXPECT_EQ(read.as<MediaLayer>()->order, 2);
    EXPECT_FALSE(read.value().alpha || read.value().origin || read.value().size || read.value().rotation || read.value().name);
}

// "type" is written from the layer's kind, so a written layer always reads
// back as the same kind.
TEST(LayerRecords, EveryKindWritesItsOwnType) {
    // The photo and media records get a value of their own; the other kinds stay at their
    // defaults, so those defaults must also encode to documents that read.
    PhotoLayer photo;
    photo.storagePath = "p.png";
    MediaLayer media;
    media.order = 1;
    const std::vector<LayerContainer> layers{NoneLayer{}, ColorLayer{}, photo, VideoLayer{}, LiveviewLayer{}, media};
    for (const LayerContainer& layer : layers) {
        const QVariantMap written = layer.encode();
        EXPECT_EQ(written.value("type").toString(), rawValue(layer.type()));
        EXPECT_EQ(LayerContainer::decode(written), layer) << written.value("type").toString().toStdString();
    }
    // A concrete record read from a document of another kind fails.
    EXPECT_FALSE(reads<NoneLayer>(QVariantMap{{"type", "photo"}, {"resizingBehavior", "none"}}));
}

TEST(LayerRecords, GeometryIsInFractionsOfTheCanvas) {
    const QSizeF canvas(1800, 1200);
    MediaLayer layer;
    // Without a size and origin a layer covers the whole canvas from its top-left corner, and
    // without an alpha it is opaque.
    EXPECT_EQ(layer.pixelSize(canvas), canvas);
    EXPECT_EQ(layer.pixelOrigin(canvas), QPointF(0, 0));
    EXPECT_EQ(layer.opacity(), 1.0);
    layer.size = QSizeF(0.5, 0.5);
    EXPECT_EQ(layer.pixelSize(canvas), QSizeF(900, 600));

    // A 100 x 100 frame centred at (500, 500) on a 1000 x 1000 canvas, turned
    // by 90 degrees clockwise about its top-left corner.
    const QSizeF square(1000, 1000);
    // The frame is 0.1 * 1000 = 100 pixels wide and starts at 450, so its own centre (50, 50)
    // lands at 450 + 50 = 500 on both axes.
    NoneLayer frame;
    frame.size = QSizeF(0.1, 0.1);
    frame.origin = QPointF(0.45, 0.45);
    EXPECT_EQ(frame.canvasTransform(square).map(QPointF(50, 50)), QPointF(500, 500));
    frame.rotation = 90;
    // A clockwise quarter turn sends (x, y) to (-y, x), so the centre (50, 50) becomes (-50, 50).
    // The origin must therefore move to x = 550 to keep the centre at 500, while y stays at 450.
    frame.origin = QPointF(0.55, 0.45);
    const QPointF centre = frame.canvasTransform(square).map(QPointF(50, 50));
    EXPECT_NEAR(centre.x(), 500, 1e-9);
    EXPECT_NEAR(centre.y(), 500, 1e-9);
    // Clockwise on screen (y down): the frame's top edge now points down.
    const QPointF topRight = frame.canvasTransform(square).map(QPointF(100, 0));
    // The corner (100, 0) turns to (0, 100); added to the origin (550, 450) that is (550, 550). A
    // counter-clockwise turn would give y = 350.
    EXPECT_NEAR(topRight.x(), 550, 1e-9);
    EXPECT_NEAR(topRight.y(), 550, 1e-9);

    std::vector<LayerContainer> layers;
    // The duplicate 5 and the unsorted input check that mediaOrders() returns each order once,
    // ascending.
    for (qint64 order : {5, 2, 5}) {
        MediaLayer m;
        m.order = order;
        layers.push_back(m);
    }
    EXPECT_EQ(mediaOrders(layers), (std::vector<qint64>{2, 5}));
}

}  // namespace
