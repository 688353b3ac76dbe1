// The base of the component library: objects, ownership, events bound to methods, exceptions,
// and what a form class publishes for its description to bind by name. Plain C++ to those who
// include it; its sources call Windows.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

// An event: an object and one of its methods, called with the object that raised the event.
using TNotifyMethod = void (TObject::*)(TObject* Sender);

struct TNotifyEvent {
    TObject* Data = nullptr;
    TNotifyMethod Code = nullptr;

    TNotifyEvent() = default;
    TNotifyEvent(TObject* data, TNotifyMethod code) : Data(data), Code(code) {}
    template <class T>
    TNotifyEvent(T* data, void (T::*code)(TObject*)) : Data(data), Code(static_cast<TNotifyMethod>(code))
    {
    }

    explicit operator bool() const { return Data && Code; }
    void operator()(TObject* Sender) const { (Data->*Code)(Sender); }
    bool operator==(const TNotifyEvent&) const = default;
};

enum class TOperation { opInsert, opRemove };

// A component belongs to its owner, which destroys what it owns (latest first) when it goes.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* Owner) : owner_(Owner) {}
    // A class that overrides Notification destroys what it owns in its own destructor (by here
    // no override could be told); this one only makes sure that nothing is left.
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    std::wstring Name;

    // Takes a component made with this one as its owner.
    template <class T>
    T* InsertComponent(std::unique_ptr<T> component)
    {
        assert(component && component->owner_ == this);
        T* raw = component.get();
        components_.push_back(std::move(component));
        Notification(raw, TOperation::opInsert);
        return raw;
    }
    size_t ComponentCount() const { return components_.size(); }
    TComponent* Components(size_t index) const { return components_[index].get(); }
    void DestroyComponents();

protected:
    // Told of each component that this one owns: once it is in, and before it is destroyed, so
    // that nothing keeps pointing at it.
    virtual void Notification(TComponent* /*component*/, TOperation /*operation*/) {}

private:
    void ReleaseComponents() noexcept;

    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> components_;
};

// An error with a message for the user; what() gives it in UTF-8.
class Exception : public std::exception {
public:
    explicit Exception(std::wstring message);
    const std::wstring& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::wstring message_;
    std::string utf8_;
};

// A Windows call that failed, with the error it left: "CreateWindowExW failed: <text> (error 1400)".
// The error is a Windows error code (a DWORD); without one, the thread's last error is taken.
class EOSError : public Exception {
public:
    explicit EOSError(std::wstring_view call);
    EOSError(std::wstring_view call, unsigned long error);
    unsigned long ErrorCode() const { return error_; }

private:
    unsigned long error_;
};

// A C++ exception must not travel on through the system's frames: a window procedure or other
// callback from Windows catches it and hands it here, from within its catch block. The handler is
// the application's reporting while it exists; without one the message shows in a message box.
using TExceptionHandler = void (*)(TObject* Sender) noexcept;
TExceptionHandler SetCallbackExceptionHandler(TExceptionHandler handler) noexcept;  // gives the one before
void HandleCallbackException(TObject* Sender) noexcept;
// Called in a catch block: the message of the exception being handled, for the user.
std::wstring HandledExceptionMessage();

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::wstring Hex32(uint32_t value);  // 0x0000ABCD

// What a form class publishes for its description: fields to receive the components the
// description creates, and methods that its events may name.
class TComponentClass;

struct TPublishedField {
    std::string Name;
    const TComponentClass* Class;
    void (*Assign)(TObject& Instance, TComponent* Component);
};

struct TPublishedMethod {
    std::string Name;
    TNotifyMethod Code;
};

// A class the description may name: its name, and how to make one (null for form classes,
// which the application creates itself).
class TComponentClass {
public:
    using Factory = std::unique_ptr<TComponent> (*)(TComponent* Owner);
    TComponentClass(std::string name, Factory create) : Name(std::move(name)), Create(create) {}

    const std::string Name;
    const Factory Create;
    std::vector<TPublishedField> Fields;
    std::vector<TPublishedMethod> Methods;

    // The field is a template argument, so that each one's assignment is a plain function.
    template <auto member>
    TComponentClass& Publish(std::string_view name)
    {
        return AddField(name, FieldClass(member),
                        [](TObject& instance, TComponent* c) { AssignField(member, instance, c); });
    }

    template <class Form>
    TComponentClass& Publish(std::string_view name, void (Form::*method)(TObject*))
    {
        return AddMethod(name, static_cast<TNotifyMethod>(method));
    }

    const TPublishedField* FindField(std::string_view name) const;
    const TPublishedMethod* FindMethod(std::string_view name) const;

private:
    // Once, out of line, for all that the templates above publish.
    TComponentClass& AddField(std::string_view name, const TComponentClass& cls,
                              void (*assign)(TObject& Instance, TComponent* Component));
    TComponentClass& AddMethod(std::string_view name, TNotifyMethod code);

    template <class Form, class Field>
    static const TComponentClass& FieldClass(Field* Form::*)
    {
        return Field::ClassType();
    }
    template <class Form, class Field>
    static void AssignField(Field* Form::*member, TObject& instance, TComponent* c)
    {
        static_cast<Form&>(instance).*member = static_cast<Field*>(c);
    }
};
