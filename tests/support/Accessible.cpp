#include "Accessible.h"

#include <oleacc.h>

namespace driver {

namespace {
// COM for the calling thread, for as long as the test program runs.
void EnsureCom()
{
    static const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)initialised;
}

template <class T>
struct ComRelease {
    T* p = nullptr;
    ~ComRelease()
    {
        if (p) p->Release();
    }
};

AccessibleItem Read(IAccessible* object, LONG child)
{
    AccessibleItem item;
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_I4;
    id.lVal = child;
    VARIANT role;
    VariantInit(&role);
    if (SUCCEEDED(object->get_accRole(id, &role)) && role.vt == VT_I4) item.Role = role.lVal;
    VariantClear(&role);
    BSTR name = nullptr;
    if (object->get_accName(id, &name) == S_OK && name) item.Name.assign(name, SysStringLen(name));
    SysFreeString(name);
    return item;
}

AccessibleItem ReadWindow(HWND window, DWORD objectId)
{
    EnsureCom();
    ComRelease<IAccessible> object;
    if (FAILED(AccessibleObjectFromWindow(window, objectId, IID_IAccessible, reinterpret_cast<void**>(&object.p))) ||
        !object.p)
        return {};
    return Read(object.p, CHILDID_SELF);
}
}  // namespace

AccessibleItem AccessibleClient(HWND window) { return ReadWindow(window, OBJID_CLIENT); }

std::vector<AccessibleItem> AccessibleChildren(HWND window)
{
    EnsureCom();
    std::vector<AccessibleItem> items;
    ComRelease<IAccessible> client;
    if (FAILED(AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&client.p))) ||
        !client.p)
        return items;
    LONG count = 0;
    if (FAILED(client.p->get_accChildCount(&count)) || count <= 0) return items;
    std::vector<VARIANT> children(static_cast<size_t>(count));
    LONG obtained = 0;
    if (FAILED(::AccessibleChildren(client.p, 0, count, children.data(), &obtained))) return items;
    for (LONG i = 0; i < obtained; ++i) {
        VARIANT& child = children[size_t(i)];
        if (child.vt == VT_DISPATCH && child.pdispVal) {
            // A child window: what it is and says is its client object's.
            ComRelease<IAccessible> object;
            HWND handle = nullptr;
            if (SUCCEEDED(child.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&object.p))) &&
                SUCCEEDED(WindowFromAccessibleObject(object.p, &handle)) && handle && handle != window) {
                if (IsWindowVisible(handle)) items.push_back(ReadWindow(handle, OBJID_CLIENT));
            } else if (object.p) {
                items.push_back(Read(object.p, CHILDID_SELF));
            }
        } else if (child.vt == VT_I4) {
            items.push_back(Read(client.p, child.lVal));
        }
        VariantClear(&child);
    }
    return items;
}

std::wstring RoleName(long role)
{
    wchar_t text[128] = {};
    if (!role || !GetRoleTextW(DWORD(role), text, 128)) return L"role " + std::to_wstring(role);
    return text;
}

}  // namespace driver
