#pragma once

#include <expat.h>

#include <cstddef>

// Base of every XML reader: owns one expat parser and turns its callbacks into virtual hooks.
// Thread-bound: one parse runs in one thread at a time.
class CExpatImpl {
public:
    CExpatImpl() = default;
    virtual ~CExpatImpl();

    CExpatImpl(const CExpatImpl&) = delete;
    CExpatImpl& operator=(const CExpatImpl&) = delete;

    // attributes: name, value pairs ending with a null.
    virtual void OnStartElement(const XML_Char* name, const XML_Char** attributes);
    virtual void OnEndElement(const XML_Char* name);
    virtual void OnCharacterData(const XML_Char* data, int length);
    virtual void OnProcessingInstruction(const XML_Char* target, const XML_Char* data);
    virtual void OnComment(const XML_Char* data);
    virtual void OnStartCdataSection();
    virtual void OnEndCdataSection();
    virtual void OnDefault(const XML_Char* data, int length);
    virtual bool OnExternalEntityRef(const XML_Char* context, const XML_Char* base, const XML_Char* systemId,
                                     const XML_Char* publicId);
    virtual bool OnUnknownEncoding(const XML_Char* name, XML_Encoding* info);
    virtual void OnStartNamespaceDecl(const XML_Char* prefix, const XML_Char* uri);
    virtual void OnEndNamespaceDecl(const XML_Char* prefix);
    virtual void OnXmlDecl(const XML_Char* version, const XML_Char* encoding, bool standalone);
    virtual void OnStartDoctypeDecl(const XML_Char* name, const XML_Char* systemId, const XML_Char* publicId,
                                    bool hasInternalSubset);
    virtual void OnEndDoctypeDecl();
    // Called right after the expat parser was created; readers install their handlers here.
    virtual void OnPostCreate();

    // Frees an existing parser, creates a new one (default encoding, no namespace processing), calls
    // OnPostCreate and makes this object the parser's user data. False when expat has no memory.
    bool create();
    // Parses one piece; isFinal marks the last one. False on an XML error (see errorCode).
    bool parse(const char* data, std::size_t length, bool isFinal);

    XML_Error errorCode() const;
    const char* errorText() const;
    unsigned long errorLine() const;

protected:
    XML_Parser parser() const { return parser_; }
    // Installs a start-element handler that calls OnStartElement of the object in the user data.
    void enableStartElementHandler();
    void enableEndElementHandler();

private:
    XML_Parser parser_ = nullptr;
};
