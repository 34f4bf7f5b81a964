#include <stdlib.h>
#include <string.h>

#include "module/src/frame.h"
#include "module/src/objects.h"

/* Builds an object from a template: the per-entry CKA_CLASS rule, then every attribute. */
static uint32_t object_from_template(const CK_ATTRIBUTE *templ, CK_ULONG count, obj **out)
{
  uint32_t rc = obj_create(out);
  if (rc == 0)
    rc = obj_template(*out, templ, count);
  if (rc != 0) {
    obj_destroy(*out);
    *out = NULL;
  }
  return rc;
}

/* Whether a template entry may stand for the attribute an object holds now (`held`, NULL when absent),
 * on a copy of the object or a change of it. What an object is (class, key type), the module's id of
 * it and how a key came to be never change; a key only becomes more protected: CKA_SENSITIVE may go
 * from FALSE to TRUE, CKA_EXTRACTABLE from TRUE to FALSE. */
static bool change_allowed(const obj *held_by, const CK_ATTRIBUTE *entry)
{
  int index = attr_index(entry->type);
  if (index < 0)
    return true; /* refused later as an unknown attribute */
  const obj_attr *held = held_by->slots[index];
  bool wants_true = entry->pValue != NULL && entry->ulValueLen >= 1 && *(const CK_BBOOL *)entry->pValue != 0;
  bool held_true = held != NULL && held->value != NULL && held->len >= 1 && *(const uint8_t *)held->value != 0;
  switch (entry->type) {
  case CKA_CLASS:
  case CKA_KEY_TYPE:
  case CKA_OBJECT_ID:
  case CKA_ALWAYS_SENSITIVE:
  case CKA_NEVER_EXTRACTABLE:
    return held != NULL && held->len == entry->ulValueLen &&
           (held->len == 0 || (entry->pValue != NULL && held->value != NULL &&
                               memcmp(held->value, entry->pValue, held->len) == 0));
  case CKA_SENSITIVE:
    return !held_true || wants_true;
  case CKA_EXTRACTABLE:
    return held_true || !wants_true;
  default:
    return true;
  }
}

static CK_RV template_changes_allowed(const obj *o, const CK_ATTRIBUTE *templ, CK_ULONG count)
{
  for (CK_ULONG i = 0; i < count; ++i)
    if (!change_allowed(o, &templ[i]))
      return CKR_ATTRIBUTE_READ_ONLY;
  return CKR_OK;
}

static CK_RV create_checks(const session *s, const obj *o)
{
  CK_ULONG cls = 0;
  if (o->slots[ATTR_CLASS] == NULL)
    return CKR_TEMPLATE_INCOMPLETE; /* an object is made of a class, which only the template gives */
  uint32_t rc = obj_get_ulong(o, ATTR_CLASS, &cls);
  if (rc != 0)
    return rc;
  if (cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY)
    return CKR_FUNCTION_REJECTED;
  bool token = false, local = false;
  rc = obj_get_bool(o, ATTR_TOKEN, false, &token);
  if (rc != 0)
    return rc;
  bool priv = token;
  rc = obj_get_bool(o, ATTR_PRIVATE, token, &priv);
  if (rc == 0)
    rc = obj_get_bool(o, attr_index(CKA_LOCAL), false, &local);
  if (rc != 0)
    return rc;
  if (priv && s->login == LOGIN_PUBLIC)
    return CKR_USER_NOT_LOGGED_IN;
  if (!priv && token)
    return CKR_TEMPLATE_INCONSISTENT;
  if (token && cls == CKO_PUBLIC_KEY)
    return CKR_FUNCTION_REJECTED;
  if (local)
    return CKR_TEMPLATE_INCONSISTENT;
  /* Only a key the module makes can say that it was always sensitive or never extractable. */
  if (o->slots[attr_index(CKA_ALWAYS_SENSITIVE)] != NULL || o->slots[attr_index(CKA_NEVER_EXTRACTABLE)] != NULL)
    return CKR_ATTRIBUTE_READ_ONLY;
  return CKR_OK;
}

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  obj *o = NULL;
  if (ulCount == 0 || pTemplate == NULL || phObject == NULL)
    rv = CKR_ARGUMENTS_BAD;
  if (rv == CKR_OK)
    rv = err2ret((int32_t)object_from_template(pTemplate, ulCount, &o), 0);
  if (rv == CKR_OK) {
    obj_merge(o, objs_default());
    rv = create_checks(s, o);
  }
  if (rv == CKR_OK) {
    o->size = 0;
    rv = err2ret((int32_t)obj_put(s, slot, o, phObject), 0);
  } else {
    obj_destroy(o);
  }
  return slot_unlock_result(slot->id, rv);
}

CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                   CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  obj *source = NULL, *copy = NULL;
  if ((pTemplate == NULL && ulCount != 0) || phNewObject == NULL)
    rv = CKR_ARGUMENTS_BAD;
  if (rv == CKR_OK)
    rv = err2ret((int32_t)object_get(s, hObject, &source), 0);
  if (rv == CKR_OK)
    rv = err2ret((int32_t)obj_still_on_token(slot, hObject, source), 0);
  CK_ULONG cls = 0;
  if (rv == CKR_OK && obj_get_ulong(source, ATTR_CLASS, &cls) == 0 &&
      (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY))
    rv = CKR_ACTION_PROHIBITED;
  /* A copy is the same kind of object as its source: the template changes only what the source
   * itself could change, and the copy passes the checks of a new object. */
  if (rv == CKR_OK)
    rv = template_changes_allowed(source, pTemplate, ulCount);
  if (rv == CKR_OK)
    rv = err2ret((int32_t)object_from_template(pTemplate, ulCount, &copy), 0);
  if (rv == CKR_OK) {
    obj_merge(copy, source);
    rv = create_checks(s, copy);
    if (rv != CKR_OK)
      obj_destroy(copy);
  }
  if (rv == CKR_OK) {
    copy->size = 0;
    rv = err2ret((int32_t)obj_put(s, slot, copy, phNewObject), 0);
  }
  return slot_unlock_result(slot->id, rv);
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  rv = err2ret((int32_t)obj_remove(s, slot, hObject, true), 0);
  return slot_unlock_result(slot->id, rv);
}

typedef CK_RV (*template_call)(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle, obj *o,
                               CK_ATTRIBUTE_PTR templ, CK_ULONG count);

/* Runs a template call on an object under the session's slot lock. */
static CK_RV on_object(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulCount, template_call call)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  obj *o = NULL;
  if (pTemplate == NULL && ulCount != 0)
    rv = CKR_ARGUMENTS_BAD;
  if (rv == CKR_OK)
    rv = err2ret((int32_t)object_get(s, hObject, &o), 0);
  if (rv == CKR_OK)
    rv = call(s, slot, hObject, o, pTemplate, ulCount);
  return slot_unlock_result(slot->id, rv);
}

static bool asks_value(const CK_ATTRIBUTE *templ, CK_ULONG count)
{
  for (CK_ULONG i = 0; i < count; ++i)
    if (templ[i].type == CKA_VALUE)
      return true;
  return false;
}

static CK_RV get_attributes(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle, obj *o, CK_ATTRIBUTE_PTR templ,
                            CK_ULONG count)
{
  /* The value of a data object or certificate is given only while its file still holds it. */
  if ((handle & HANDLE_KIND_MASK) == HANDLE_DATA && asks_value(templ, count)) {
    uint32_t rc = obj_still_on_token(slot, handle, o);
    if (rc != 0)
      return err2ret((int32_t)rc, 0);
  }
  bool unknown = false, too_small = false;
  for (CK_ULONG i = 0; i < count; ++i) {
    /* Every entry is answered; a failed one only marks the call. */
    CK_ATTRIBUTE *entry = &templ[i];
    int index = attr_index(entry->type);
    const obj_attr *a = index >= 0 ? o->slots[index] : NULL;
    if (a == NULL || (entry->pValue != NULL && entry->ulValueLen < a->len)) {
      unknown |= a == NULL;
      too_small |= a != NULL;
      entry->ulValueLen = CK_UNAVAILABLE_INFORMATION;
      continue;
    }
    if (entry->pValue != NULL && a->len != 0)
      memcpy(entry->pValue, a->value, a->len);
    entry->ulValueLen = a->len;
  }
  return unknown ? CKR_ATTRIBUTE_TYPE_INVALID : too_small ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount)
{
  return on_object(hSession, hObject, pTemplate, ulCount, get_attributes);
}

static CK_RV set_attributes(session *s, slot_rec *slot, CK_OBJECT_HANDLE handle, obj *o, CK_ATTRIBUTE_PTR templ,
                            CK_ULONG count)
{
  bool modifiable = true, token = false;
  uint32_t rc = obj_get_bool(o, attr_index(CKA_MODIFIABLE), true, &modifiable);
  if (rc == 0 && !modifiable)
    return CKR_FUNCTION_REJECTED;
  rc = obj_get_bool(o, ATTR_TOKEN, false, &token);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  if (token && !s->rw)
    return CKR_SESSION_READ_ONLY;
  /* Every entry is checked before anything changes. */
  CK_RV rv = template_changes_allowed(o, templ, count);
  if (rv != CKR_OK)
    return rv;
  /* Only the object this handle was made for is changed: another application may have put another
   * one in its place on the token. */
  if (token && (rc = obj_still_on_token(slot, handle, o)) != 0)
    return err2ret((int32_t)rc, 0);
  /* The change is made on a copy, which replaces the object's attributes only once the token holds
   * it: a refused change leaves the object as it was. */
  obj *changed = NULL;
  rc = obj_create(&changed);
  for (CK_ULONG i = 0; rc == 0 && i < count; ++i)
    if (!attr_is_protected(attr_index(templ[i].type)))
      rc = ext_attr_set(changed, &templ[i]);
  if (rc == 0) {
    obj_merge(changed, o);
    if (token)
      rc = obj_write_back(s, slot, handle, changed);
  }
  if (rc == 0) {
    for (int i = 0; i < ATTR_COUNT; ++i) {
      obj_attr *held = o->slots[i];
      o->slots[i] = changed->slots[i];
      changed->slots[i] = held;
    }
    uint8_t *stored = o->stored;
    uint32_t stored_len = o->stored_len;
    if (changed->stored != NULL) {
      o->stored = changed->stored;
      o->stored_len = changed->stored_len;
      changed->stored = stored;
      changed->stored_len = stored_len;
    }
  }
  obj_destroy(changed);
  return rc != 0 ? err2ret((int32_t)rc, 0) : CKR_OK;
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount)
{
  return on_object(hSession, hObject, pTemplate, ulCount, set_attributes);
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  obj *o = NULL;
  if (pulSize == NULL)
    rv = CKR_ARGUMENTS_BAD;
  else if (object_get(s, hObject, &o) != 0)
    rv = CKR_OBJECT_HANDLE_INVALID;
  else
    *pulSize = o->size;
  return slot_unlock_result(slot->id, rv);
}

/* The enumeration mode a search asks for (token objects are loaded only for a user login). */
static uint32_t search_mode(const session *s, const obj *templ, bool match_all)
{
  if (match_all)
    return ENUM_ALL;
  if (s->login != LOGIN_USER)
    return ENUM_NONE;
  bool token = true, priv = true;
  if (obj_get_bool(templ, ATTR_TOKEN, true, &token) != 0 || obj_get_bool(templ, ATTR_PRIVATE, true, &priv) != 0)
    return ENUM_NONE;
  if (!token || !priv)
    return ENUM_NONE;
  CK_ULONG cls = 0;
  if (obj_get_ulong(templ, ATTR_CLASS, &cls) != 0)
    return ENUM_ALL;
  if (cls == CKO_DATA || cls == CKO_CERTIFICATE)
    return ENUM_DATA;
  if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY)
    return ENUM_KEYS;
  return ENUM_ALL;
}

static bool object_matches(const obj *o, const obj *templ)
{
  for (int i = 0; i < ATTR_COUNT; ++i) {
    const obj_attr *want = templ->slots[i];
    if (want == NULL)
      continue;
    const obj_attr *have = o->slots[i];
    if (have == NULL || have->len != want->len || (want->len != 0 && memcmp(have->value, want->value, want->len)))
      return false;
  }
  return true;
}

/* Appends the handles of the table's matching objects, in table order. */
static uint32_t collect(ht_table *table, const obj *templ, find_state *state)
{
  if (table == NULL || table->entry_count == 0)
    return 0;
  CK_OBJECT_HANDLE *grown = realloc(state->found, (state->count + table->entry_count) * sizeof *grown);
  if (grown == NULL)
    return CKR_HOST_MEMORY;
  state->found = grown;
  ht_iter *it = NULL;
  if (ht_iter_init(table, &it) != 0)
    return CKR_HOST_MEMORY;
  for (; ht_iter_valid(it); ht_iter_inc(it)) {
    uint64_t key = 0;
    void *value = NULL;
    ht_iter_deref(it, &key, &value);
    if (templ == NULL || object_matches(value, templ))
      state->found[state->count++] = key;
  }
  ht_iter_destroy(it);
  return 0;
}

static CK_RV find_init_locked(session *s, slot_rec *slot, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
  if (s->search != NULL)
    return CKR_OPERATION_ACTIVE;
  token_rec *token = session_token(s, slot);
  /* a session whose token went (the next slot scan closes it) cannot say what the token holds */
  if (token == NULL && s->token_serial != 0)
    return CKR_DEVICE_REMOVED;
  if ((token != NULL && token->objects == NULL) || s->objects == NULL)
    return CKR_GENERAL_ERROR;
  if (pTemplate == NULL && ulCount != 0)
    return CKR_ARGUMENTS_BAD;
  bool match_all = pTemplate == NULL;
  obj *templ = NULL;
  uint32_t rc = object_from_template(pTemplate, ulCount, &templ);
  if (rc != 0)
    return err2ret((int32_t)rc, 0);
  if (token != NULL) {
    uint32_t mode = search_mode(s, templ, match_all);
    if (mode != token->last_mode && token->last_mode != ENUM_ALL) {
      rc = obj_enum(s, mode);
      /* Only a load made for a logged-in user counts: a search before the login loads nothing and
       * must not stop the loading after it. */
      if (rc == 0 && mode != ENUM_NONE && token->login == LOGIN_USER)
        token->last_mode = mode;
    }
  }
  find_state *state = rc == 0 ? calloc(1, sizeof *state) : NULL;
  if (rc == 0 && state == NULL)
    rc = CKR_HOST_MEMORY;
  if (rc == 0 && token != NULL)
    rc = collect(token->objects, match_all ? NULL : templ, state);
  if (rc == 0)
    rc = collect(s->objects, match_all ? NULL : templ, state);
  obj_destroy(templ);
  if (rc != 0) {
    find_state_free(&state);
    return err2ret((int32_t)rc, 0);
  }
  s->search = state;
  return CKR_OK;
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  rv = find_init_locked(s, slot, pTemplate, ulCount);
  return slot_unlock_result(slot->id, rv);
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  find_state *state = s->search;
  if (state == NULL)
    rv = CKR_OPERATION_NOT_INITIALIZED;
  else if (pulObjectCount == NULL || (phObject == NULL && ulMaxObjectCount != 0))
    rv = CKR_ARGUMENTS_BAD;
  if (rv == CKR_OK) {
    CK_ULONG written = 0;
    for (; written < ulMaxObjectCount && state->next < state->count; ++written)
      phObject[written] = state->found[state->next++];
    *pulObjectCount = written;
  }
  return slot_unlock_result(slot->id, rv);
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
  session *s;
  slot_rec *slot;
  CK_RV rv = session_enter(hSession, &s, &slot);
  if (rv != CKR_OK)
    return rv;
  if (s->search == NULL)
    rv = CKR_OPERATION_NOT_INITIALIZED;
  else
    find_state_free(&s->search);
  return slot_unlock_result(slot->id, rv);
}
