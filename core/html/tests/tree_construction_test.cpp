// Tree construction cases in the html5lib test format, covering every
// insertion mode, foreign content, template contents, fragment contexts and
// the standard's current select parsing (elements inside select are kept).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "html/parser.h"
#include "html/serializer.h"

namespace fm::html {
namespace {

using namespace std::string_view_literals;

struct TreeCase {
    std::string_view input;
    std::string_view context;  // empty: document parsing
    std::string_view tree;
};

const TreeCase kCases[] = {
    {"<!--a--><!DOCTYPE html><p>x"sv, "",
     R"~(| <!-- a -->
| <!DOCTYPE html>
| <html>
|   <head>
|   <body>
|     <p>
|       "x"
)~"},
    {"<p><table><tr><td>q</td></tr></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       <table>
|         <tbody>
|           <tr>
|             <td>
|               "q"
)~"},
    {"<!DOCTYPE html><p><table><tr><td>q</td></tr></table>"sv, "",
     R"~(| <!DOCTYPE html>
| <html>
|   <head>
|   <body>
|     <p>
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             "q"
)~"},
    {"<!--x--> </p><html a=1> <head> <title>t</title></head> <link rel=a><p>b"sv, "",
     R"~(| <!-- x -->
| <html>
|   a="1"
|   <head>
|     " "
|     <title>
|       "t"
|     <link>
|       rel="a"
|   " "
|   <body>
|     <p>
|       "b"
)~"},
    {"<head><noscript><style>a</style><link><p>x</noscript>"sv, "",
     R"~(| <html>
|   <head>
|     <noscript>
|       <style>
|         "a"
|       <link>
|   <body>
|     <p>
|       "x"
)~"},
    {"<head><meta charset=x><script>a<b</script><style>c</style></head>\n<body>"sv, "",
     R"~(| <html>
|   <head>
|     <meta>
|       charset="x"
|     <script>
|       "a<b"
|     <style>
|       "c"
|   "
"
|   <body>
)~"},
    {"<title>unterminated <b>"sv, "",
     R"~(| <html>
|   <head>
|     <title>
|       "unterminated <b>"
|   <body>
)~"},
    {"<body><p>1<p>2<div>3</div><li>4<li>5<dd>6<dt>7"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       "1"
|     <p>
|       "2"
|     <div>
|       "3"
|     <li>
|       "4"
|     <li>
|       "5"
|       <dd>
|         "6"
|       <dt>
|         "7"
)~"},
    {"<h1>a<h2>b</h1>c"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <h1>
|       "a"
|     <h2>
|       "b"
|     "c"
)~"},
    {"<p>a<pre>\nb</pre><listing>\n\nc</listing>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       "a"
|     <pre>
|       "b"
|     <listing>
|       "
c"
)~"},
    {"<form id=a><form id=b><input></form><input>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <form>
|       id="a"
|       <input>
|     <input>
)~"},
    {"<button>a<button>b"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <button>
|       "a"
|     <button>
|       "b"
)~"},
    {"<a href=1>a<a href=2>b</a>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <a>
|       href="1"
|       "a"
|     <a>
|       href="2"
|       "b"
)~"},
    {"<b><p>x</b>y</p>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <b>
|     <p>
|       <b>
|         "x"
|       "y"
)~"},
    {"<b><i><u><div>x</b>y</div>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <b>
|       <i>
|         <u>
|     <i>
|       <u>
|         <div>
|           <b>
|             "x"
|           "y"
)~"},
    {"<nobr>a<nobr>b"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <nobr>
|       "a"
|     <nobr>
|       "b"
)~"},
    {"<object><b>x</object>y"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <object>
|       <b>
|         "x"
|     "y"
)~"},
    {"<p><hr><br></br><img><image><input type=hidden><wbr>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|     <hr>
|     <br>
|     <br>
|     <img>
|     <img>
|     <input>
|       type="hidden"
|     <wbr>
)~"},
    {"<textarea>\nx</textarea><xmp><b></xmp><iframe><i></iframe><noembed><s></noembed>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <textarea>
|       "x"
|     <xmp>
|       "<b>"
|     <iframe>
|       "<i>"
|     <noembed>
|       "<s>"
)~"},
    {"<ruby>a<rb>b<rtc>c<rt>d<rp>e</ruby>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <ruby>
|       "a"
|       <rb>
|         "b"
|       <rtc>
|         "c"
|         <rt>
|           "d"
|         <rp>
|           "e"
)~"},
    {"<math><mi><b>x</b></mi><annotation-xml encoding=TEXT/HTML><div>y</div></annotation-xml></math>"sv,
     "",
     R"~(| <html>
|   <head>
|   <body>
|     <math math>
|       <math mi>
|         <b>
|           "x"
|       <math annotation-xml>
|         encoding="TEXT/HTML"
|         <div>
|           "y"
)~"},
    {"<svg><foreignObject><p>a</foreignObject><desc><i>b</i></desc><title>c</title><path/><circle></circle></svg>"sv,
     "",
     R"~(| <html>
|   <head>
|   <body>
|     <svg svg>
|       <svg foreignObject>
|         <p>
|           "a"
|           <desc>
|             <i>
|               "b"
|           <title>
|             "c"
|           <path>
|             <circle>
)~"},
    {"<svg><b>out</b></svg>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <svg svg>
|     <b>
|       "out"
)~"},
    {"<svg><font size=1>out</font><font>in</font></svg>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <svg svg>
|     <font>
|       size="1"
|       "out"
|     <font>
|       "in"
)~"},
    {"<svg><clippath><lineargradient gradientunits=x></lineargradient></clippath></svg>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <svg svg>
|       <svg clipPath>
|         <svg linearGradient>
|           gradientUnits="x"
)~"},
    {"<svg xlink:href=a xml:space=b xmlns=c xmlns:xlink=d viewbox=e></svg>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <svg svg>
|       viewBox="e"
|       xlink href="a"
|       xml space="b"
|       xmlns xlink="d"
|       xmlns xmlns="c"
)~"},
    {"<math definitionurl=a><mtext>t</mtext></math>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <math math>
|       definitionURL="a"
|       <math mtext>
|         "t"
)~"},
    {"<svg><![CDATA[x<y]]></svg>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <svg svg>
|       "x<y"
)~"},
    {"<table><caption>c</caption><colgroup><col></colgroup><thead><tr><th>h</thead><tbody><tr><td>d</table>"sv,
     "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <caption>
|         "c"
|       <colgroup>
|         <col>
|       <thead>
|         <tr>
|           <th>
|             "h"
|       <tbody>
|         <tr>
|           <td>
|             "d"
)~"},
    {"<table>a<tr>b<td>c</td>d</tr>e</table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     "abde"
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             "c"
)~"},
    {"<table> <tr> <td>x</td> </tr> </table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       " "
|       <tbody>
|         <tr>
|           " "
|           <td>
|             "x"
|           " "
|         " "
)~"},
    {"<table><td>x<table><td>y</table></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             "x"
|             <table>
|               <tbody>
|                 <tr>
|                   <td>
|                     "y"
)~"},
    {"<table><col><tr><td>x</td></tr></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <colgroup>
|         <col>
|       <tbody>
|         <tr>
|           <td>
|             "x"
)~"},
    {"<table><caption><p>x<table></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <caption>
|         <p>
|           "x"
|           <table>
)~"},
    {"<table><tr><td><b>x</td><td>y</b></td></tr></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             <b>
|               "x"
|           <td>
|             "y"
)~"},
    {"<table><form><input type=hidden><input></form></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <input>
|     <table>
|       <form>
|       <input>
|         type="hidden"
)~"},
    {"<table><style>s</style><script>t</script><tbody><tr></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <style>
|         "s"
|       <script>
|         "t"
|       <tbody>
|         <tr>
)~"},
    {"<table><tr><td>a</tbody>b</table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     "b"
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             "a"
)~"},
    {"<a><table><a>x</a></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <a>
|       <a>
|         "x"
|       <table>
)~"},
    {"<div><table><tr><td>a</div>b</td></tr></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <div>
|       <table>
|         <tbody>
|           <tr>
|             <td>
|               "ab"
)~"},
    {"<template><td>a</td></template><template><col></template><template><tr></template><template><caption></template><template><p>x</template>"sv,
     "",
     R"~(| <html>
|   <head>
|     <template>
|       content
|         <td>
|           "a"
|     <template>
|       content
|         <col>
|     <template>
|       content
|         <tr>
|     <template>
|       content
|         <caption>
|     <template>
|       content
|         <p>
|           "x"
|   <body>
)~"},
    {"<body><template>a</template>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <template>
|       content
|         "a"
)~"},
    {"<template><template>x</template></template>"sv, "",
     R"~(| <html>
|   <head>
|     <template>
|       content
|         <template>
|           content
|             "x"
|   <body>
)~"},
    {"</body> x<!--c-->"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     " x"
|     <!-- c -->
)~"},
    {"</html><!--c--> y"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     " y"
| <!-- c -->
)~"},
    {"<frameset><frame><frameset></frameset><noframes>n</noframes></frameset> <!--c--></html> "sv,
     "",
     R"~(| <html>
|   <head>
|   <frameset>
|     <frame>
|     <frameset>
|     <noframes>
|       "n"
|   " "
|   <!-- c -->
|   " "
)~"},
    {"<frameset></frameset>x<div>"sv, "",
     R"~(| <html>
|   <head>
|   <frameset>
)~"},
    {"<p>x<frameset>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       "x"
)~"},
    {"<select><option>a<option>b<optgroup><option>c</select>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         "a"
|       <option>
|         "b"
|       <optgroup>
|         <option>
|           "c"
)~"},
    {"<select><div>x</div><b>y</b></select>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       <div>
|         "x"
|       <b>
|         "y"
)~"},
    {"<select><select>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
)~"},
    {"<select><input>x"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|     <input>
|     "x"
)~"},
    {"<select><option><hr></select>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|       <hr>
)~"},
    // Of the form controls only input closes a select.
    {"<select><keygen>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       <keygen>
)~"},
    // The selected option's contents are copied into the first selectedcontent
    // when the option is popped.
    {"<select><button><selectedcontent></button><option>X"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "X"
|       <option>
|         "X"
)~"},
    {"<select><button><selectedcontent></selectedcontent></button><option>a<b>c</b>d</option>"
     "<option selected><i>e</i></option></select>"sv,
     "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           <i>
|             "e"
|       <option>
|         "a"
|         <b>
|           "c"
|         "d"
|       <option>
|         selected=""
|         <i>
|           "e"
)~"},
    {"<select><button><selectedcontent></button><option disabled>a<optgroup disabled><option>b"
     "</optgroup><option><b>c</b>d</select>"sv,
     "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           <b>
|             "c"
|           "d"
|       <option>
|         disabled=""
|         "a"
|       <optgroup>
|         disabled=""
|         <option>
|           "b"
|       <option>
|         <b>
|           "c"
|         "d"
)~"},
    // A select of several options has no selectedcontent; one inside an option
    // is not the select's.
    {"<select multiple><button><selectedcontent></button><option>a</select>"
     "<select><option><selectedcontent></selectedcontent>x</select>"sv,
     "",
     R"~(| <html>
|   <head>
|   <body>
|     <select>
|       multiple=""
|       <button>
|         <selectedcontent>
|       <option>
|         "a"
|     <select>
|       <option>
|         <selectedcontent>
|         "x"
)~"},
    // A formatting end tag does not split its element around a select.
    {"<font><select><option>a</option></font></select>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <font>
|       <select>
|         <option>
|           "a"
)~"},
    {"<table><tr><td><select><td>x"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             <select>
|           <td>
|             "x"
)~"},
    // In a template's column group each character counts on its own: the
    // white space is inserted wherever the run begins.
    {"<template><col>x "sv, "",
     R"~(| <html>
|   <head>
|     <template>
|       content
|         <col>
|         " "
|   <body>
)~"},
    {"<template><col> x"sv, "",
     R"~(| <html>
|   <head>
|     <template>
|       content
|         <col>
|         " "
|   <body>
)~"},
    {"<p>\0x</p>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       "x"
)~"},
    {"<div>a</span>b</div>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <div>
|       "ab"
)~"},
    {"<html><body></body></html><p>late"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       "late"
)~"},
    {"<td>x</td>"sv, "tr",
     R"~(| <td>
|   "x"
)~"},
    {"<tr><td>x</td></tr>"sv, "table",
     R"~(| <tbody>
|   <tr>
|     <td>
|       "x"
)~"},
    {"<td>x"sv, "tbody",
     R"~(| <tr>
|   <td>
|     "x"
)~"},
    {"x<td>y"sv, "td",
     R"~(| "xy"
)~"},
    {"<option>a<option>b"sv, "select",
     R"~(| <option>
|   "a"
| <option>
|   "b"
)~"},
    {"<select>x"sv, "select",
     R"~(| "x"
)~"},
    {"<textarea><option>"sv, "select",
     R"~(| <textarea>
|   "<option>"
)~"},
    {"</textarea><b>"sv, "textarea",
     R"~(| "</textarea><b>"
)~"},
    {"<b>x</b>"sv, "title",
     R"~(| "<b>x</b>"
)~"},
    {"<style>p</style>"sv, "style",
     R"~(| "<style>p</style>"
)~"},
    {"<p>x</p><col>"sv, "colgroup",
     R"~(| <col>
)~"},
    {"<td>x</td>"sv, "template",
     R"~(| <td>
|   "x"
)~"},
    {"<path/><p>out"sv, "svg path",
     R"~(| <svg path>
| <p>
|   "out"
)~"},
    {"<mi>x</mi>"sv, "math math",
     R"~(| <math mi>
|   "x"
)~"},
    {"</p>"sv, "div",
     R"~(| <p>
)~"},
    {"<body><html>"sv, "div", R"~()~"},
    {"</html>x"sv, "div",
     R"~(| "x"
)~"},
    {"<frameset>"sv, "div", R"~()~"},
    // Adoption agency, foster parenting, frameset-ok and more fragment contexts.
    {"<a><p><a></a></p></a>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <a>
|     <p>
|       <a>
|       <a>
)~"},
    {"<a>1<div>2<div>3</a>4</div>5</div>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <a>
|       "1"
|     <div>
|       <a>
|         "2"
|       <div>
|         <a>
|           "3"
|         "4"
|       "5"
)~"},
    {"<div><a><b><div><div><div><div><div><div><div><div><p></a>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <div>
|       <a>
|         <b>
|       <b>
|         <div>
|           <a>
|           <div>
|             <a>
|             <div>
|               <a>
|               <div>
|                 <a>
|                 <div>
|                   <a>
|                   <div>
|                     <a>
|                     <div>
|                       <a>
|                       <div>
|                         <a>
|                           <p>
)~"},
    {"<b><em><foo><foo><aside></b>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <b>
|       <em>
|         <foo>
|           <foo>
|     <em>
|       <aside>
|         <b>
)~"},
    {"<b><em><foo><foo><foo><aside></b>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <b>
|       <em>
|         <foo>
|           <foo>
|             <foo>
|     <aside>
|       <b>
)~"},
    {"<table><tr><td><svg><desc><td></desc><circle>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             <svg svg>
|               <svg desc>
|           <td>
|             <circle>
)~"},
    {"<p><b><i><u></p> <p>X"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       <b>
|         <i>
|           <u>
|     <b>
|       <i>
|         <u>
|           " "
|           <p>
|             "X"
)~"},
    {"<body><p><div><span></p></span></div>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|     <div>
|       <span>
|         <p>
)~"},
    {"<div><p>a</div>b"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <div>
|       <p>
|         "a"
|     "b"
)~"},
    {"<option><span><option>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <option>
|       <span>
|         <option>
)~"},
    {"<math><annotation-xml><svg><foreignObject><div>x"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <math math>
|       <math annotation-xml>
|         <svg svg>
|           <svg foreignObject>
|             <div>
|               "x"
)~"},
    {"<svg><title><svg><p>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <svg svg>
|       <svg title>
|         <svg svg>
|         <p>
)~"},
    {"<!DOCTYPE html><body><table><tr><td></td></tr></table></body><!-- x -->"sv, "",
     R"~(| <!DOCTYPE html>
| <html>
|   <head>
|   <body>
|     <table>
|       <tbody>
|         <tr>
|           <td>
|   <!--  x  -->
)~"},
    {"<input type=hidden><frameset>"sv, "",
     R"~(| <html>
|   <head>
|   <frameset>
)~"},
    {"<textarea></textarea><frameset>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <textarea>
)~"},
    {"<p>&nbsp;<frameset>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <p>
|       " "
)~"},
    {"<body>\n<frameset>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     "
"
)~"},
    {"<a href=a>x<table><tr><td><a href=b>y</table>z"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <a>
|       href="a"
|       "x"
|       <table>
|         <tbody>
|           <tr>
|             <td>
|               <a>
|                 href="b"
|                 "y"
|       "z"
)~"},
    {"<table><tr><td>1</td></tr></table><table><caption>c</caption></table>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <table>
|       <tbody>
|         <tr>
|           <td>
|             "1"
|     <table>
|       <caption>
|         "c"
)~"},
    {"<div><table><tbody><tr><td>x</td></tr></tbody><tfoot></tfoot></table></div>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <div>
|       <table>
|         <tbody>
|           <tr>
|             <td>
|               "x"
|         <tfoot>
)~"},
    {"<ul><li><ul><li>a</li></ul></li><li>b</ul>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <ul>
|       <li>
|         <ul>
|           <li>
|             "a"
|       <li>
|         "b"
)~"},
    {"<h1>x</h2>y"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <h1>
|       "x"
|     "y"
)~"},
    {"<address><div></address>x"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <address>
|       <div>
|     "x"
)~"},
    {"<applet><a>x</applet>y"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <applet>
|       <a>
|         "x"
|     "y"
)~"},
    {"<b>x<table><td>y</b>z</td></table>w"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <b>
|       "x"
|       <table>
|         <tbody>
|           <tr>
|             <td>
|               "yz"
|       "w"
)~"},
    {"<font color=red><table><tr><td>cell</td></tr></table>after</font>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <font>
|       color="red"
|       <table>
|         <tbody>
|           <tr>
|             <td>
|               "cell"
|       "after"
)~"},
    {"<center><div><p>x</center>y"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     <center>
|       <div>
|         <p>
|           "x"
|     "y"
)~"},
    {"x<html><body>y</body></html>"sv, "",
     R"~(| <html>
|   <head>
|   <body>
|     "xy"
)~"},
    {"<head></head><style>s</style><body>"sv, "",
     R"~(| <html>
|   <head>
|     <style>
|       "s"
|   <body>
)~"},
    {"<meta charset=utf-8><p>x"sv, "",
     R"~(| <html>
|   <head>
|     <meta>
|       charset="utf-8"
|   <body>
|     <p>
|       "x"
)~"},
    {"<p>a</p><!--b--><p>c"sv, "td",
     R"~(| <p>
|   "a"
| <!-- b -->
| <p>
|   "c"
)~"},
    {"<tr><td>x"sv, "tbody",
     R"~(| <tr>
|   <td>
|     "x"
)~"},
    {"<col><col>"sv, "colgroup",
     R"~(| <col>
| <col>
)~"},
    {"<caption>x"sv, "table",
     R"~(| <caption>
|   "x"
)~"},
    {"<li>x<li>y"sv, "ul",
     R"~(| <li>
|   "x"
| <li>
|   "y"
)~"},
    {"a<p>b"sv, "p",
     R"~(| "a"
| <p>
|   "b"
)~"},
    {"<div>x"sv, "button",
     R"~(| <div>
|   "x"
)~"},
    // A form context is the form element pointer: a nested form is ignored.
    {"<form>x<input>"sv, "form",
     R"~(| "x"
| <input>
)~"},

};

std::string dump(std::string_view input, std::string_view context) {
    if (context.empty()) {
        const Dom dom = parse_document(input);
        return html5lib_tree(dom, dom.root());
    }
    const Dom dom = parse_fragment(context, input);
    return html5lib_tree(dom, fragment_root(dom));
}

// Parses with the input queued in pieces of `chunk` bytes.
std::string dump_chunked(std::string_view input, std::string_view context, std::size_t chunk) {
    Dom dom;
    std::optional<TreeBuilder> builder;
    if (context.empty()) {
        builder.emplace(dom);
    } else {
        FragmentContext ctx;
        ctx.name = QualName{Namespace::Html, tag_id(context), std::string(context)};
        ctx.handle = dom.create_element(ctx.name, {}, {});
        builder.emplace(dom, ctx);
    }
    Tokenizer tok(*builder, builder->tokenizer_options());
    BufferQueue q;
    for (std::size_t i = 0; i < input.size(); i += chunk) {
        q.push_back(input.substr(i, chunk));
        tok.feed(q);
    }
    tok.end(q);
    return html5lib_tree(dom, context.empty() ? dom.root() : fragment_root(dom));
}

TEST(TreeConstruction, Html5libFormatCases) {
    for (const auto& c : kCases)
        EXPECT_EQ(dump(c.input, c.context), c.tree) << c.input << " in " << c.context;
}

TEST(TreeConstruction, ByteAtATimeFeedingBuildsTheSameTree) {
    for (const auto& c : kCases) {
        if (c.context.find(' ') != std::string_view::npos) continue;
        EXPECT_EQ(dump_chunked(c.input, c.context, 1), c.tree) << c.input;
        EXPECT_EQ(dump_chunked(c.input, c.context, 7), c.tree) << c.input;
    }
}

TEST(TreeConstruction, DoctypeDecidesQuirksMode) {
    struct Row {
        std::string_view doctype;
        QuirksMode mode;
    };
    const Row rows[] = {
        {"", QuirksMode::Quirks},
        {"<!DOCTYPE html>", QuirksMode::NoQuirks},
        {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", QuirksMode::NoQuirks},
        {"<!DOCTYPE foo>", QuirksMode::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", QuirksMode::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">",
         QuirksMode::LimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"x\">",
         QuirksMode::LimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
         "\"http://www.w3.org/TR/html4/strict.dtd\">",
         QuirksMode::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//EN\">", QuirksMode::Quirks},
        {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">",
         QuirksMode::Quirks},
    };
    for (const auto& r : rows) {
        const Dom dom = parse_document(std::string(r.doctype) + "<p>x");
        EXPECT_EQ(dom.quirks_mode(), r.mode) << r.doctype;
    }
    // The same rules, without a tree, for a DOCTYPE token read on its own.
    Doctype d;
    d.name = "html";
    d.public_id = "-//W3C//DTD XHTML 1.0 Frameset//EN";
    EXPECT_EQ(doctype_quirks(d), QuirksMode::LimitedQuirks);
    d.force_quirks = true;
    EXPECT_EQ(doctype_quirks(d), QuirksMode::Quirks);
}

}  // namespace
}  // namespace fm::html
