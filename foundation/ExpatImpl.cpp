/*
 * Bridges expat's C callbacks to virtual methods. create() makes the parser, lets the derived
 * class install handlers through OnPostCreate, and registers the object as user data; parse() then
 * drives expat, whose thunks turn that user data back into the object and call the hook. create()
 * must succeed before parse() can work.
 */
#include "foundation/ExpatImpl.h"

#include <climits>

namespace {

// The cast has to name the type that create() stored: a CExpatImpl*, not a pointer to the derived
// class.
CExpatImpl* self(void* userData) { return static_cast<CExpatImpl*>(userData); }

void startElementThunk(void* userData, const XML_Char* name, const XML_Char** attributes) {
    self(userData)->OnStartElement(name, attributes);
}

void endElementThunk(void* userData, const XML_Char* name) { self(userData)->OnEndElement(name); }

}  // namespace

CExpatImpl::~CExpatImpl() {
    if (parser_) {
        XML_ParserFree(parser_);
    }
}

// The hooks do nothing by default, so a reader overrides just those it needs. Overriding alone
// isn't enough: the matching handler must also be installed.
void CExpatImpl::OnStartElement(const XML_Char*, const XML_Char**) {}
void CExpatImpl::OnEndElement(const XML_Char*) {}
void CExpatImpl::OnCharacterData(const XML_Char*, int) {}
void CExpatImpl::OnProcessingInstruction(const XML_Char*, const XML_Char*) {}
void CExpatImpl::OnComment(const XML_Char*) {}
void CExpatImpl::OnStartCdataSection() {}
void CExpatImpl::OnEndCdataSection() {}
void CExpatImpl::OnDefault(const XML_Char*, int) {}
bool CExpatImpl::OnExternalEntityRef(const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return false;
}
bool CExpatImpl::OnUnknownEncoding(const XML_Char*, XML_Encoding*) { return false; }
void CExpatImpl::OnStartNamespaceDecl(const XML_Char*, const XML_Char*) {}
void CExpatImpl::OnEndNamespaceDecl(const XML_Char*) {}
void CExpatImpl::OnXmlDecl(const XML_Char*, const XML_Char*, bool) {}
void CExpatImpl::OnStartDoctypeDecl(const XML_Char*, const XML_Char*, const XML_Char*, bool) {}
void CExpatImpl::OnEndDoctypeDecl() {}
void CExpatImpl::OnPostCreate() {}

bool CExpatImpl::create() {
    if (parser_) {
        // Handlers die with the old parser, which is why OnPostCreate runs again for each new one.
        XML_ParserFree(parser_);
    }
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) {
        return false;
    }
    // Runs before the user data is set, which is harmless because expat calls handlers during
    // parsing. parser() is already valid here.
    OnPostCreate();
    XML_SetUserData(parser_, this);
    return true;
}

bool CExpatImpl::parse(const char* data, std::size_t length, bool isFinal) {
    if (!parser_) {
        return false;
    }
    // expat takes int lengths: feed larger inputs in pieces.
    while (length > static_cast<std::size_t>(INT_MAX)) {
        // Not final even if isFinal is true, since a remainder of at least one byte follows.
        // 3,000,000,000 bytes go in as 2,147,483,647 and then 852,516,353.
        if (XML_Parse(parser_, data, INT_MAX, XML_FALSE) != XML_STATUS_OK) {
            return false;
        }
        data += INT_MAX;
        length -= INT_MAX;
    }
    return XML_Parse(parser_, data, static_cast<int>(length), isFinal ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
}

XML_Error CExpatImpl::errorCode() const { return parser_ ? XML_GetErrorCode(parser_) : XML_ERROR_NO_MEMORY; }

const char* CExpatImpl::errorText() const {
    const XML_LChar* text = XML_ErrorString(errorCode());
    // expat has no text for "no error" and returns null, which becomes an empty string.
    return text ? text : "";
}

unsigned long CExpatImpl::errorLine() const {
    return parser_ ? static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)) : 0;
}

void CExpatImpl::enableStartElementHandler() { XML_SetStartElementHandler(parser_, startElementThunk); }

void CExpatImpl::enableEndElementHandler() { XML_SetEndElementHandler(parser_, endElementThunk); }
