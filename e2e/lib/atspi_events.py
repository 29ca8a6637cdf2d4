#!/usr/bin/python3
# What a screen reader hears of one application over AT-SPI: focus, pressed state and additions
# to live regions, one JSON line each on standard output. Names and descriptions are read afresh
# (the client cache cleared), as they are at the moment of the event.
import json
import sys

import pyatspi

APP = sys.argv[1]


def out(**record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def app_name(obj):
    try:
        return obj.getApplication().name
    except Exception:
        return ''


def describe(obj):
    try:
        obj.clear_cache()
    except Exception:
        pass
    attrs = {}
    try:
        attrs = dict(a.split(':', 1) for a in obj.getAttributes() if ':' in a)
    except Exception:
        pass
    return {'role': obj.getRoleName(), 'name': obj.name, 'description': obj.description,
            'pressed': obj.getState().contains(pyatspi.STATE_PRESSED), 'live': attrs.get('live', ''),
            'valuetext': attrs.get('valuetext', '')}


def text_of(obj):
    try:
        t = obj.queryText()
        return t.getText(0, -1)
    except Exception:
        return obj.name or ''


def on_event(event):
    try:
        if app_name(event.source) != APP:
            return
        kind = event.type
        if kind.startswith('object:state-changed:focused') and not event.detail1:
            return
        record = {'event': kind, **describe(event.source)}
        if kind.startswith('object:children-changed:add'):
            if not record['live']:
                return
            record['added'] = text_of(event.any_data)
        out(**record)
    except Exception as e:  # an object gone meanwhile
        out(event='error', error=str(e))


for name in ('object:state-changed:focused', 'object:state-changed:pressed', 'object:children-changed:add'):
    pyatspi.Registry.registerEventListener(on_event, name)
out(event='ready')
pyatspi.Registry.start()
