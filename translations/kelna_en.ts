<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Display</name>
    <message>
        <source>%1&#x3000;&#x3000;次：%2</source>
        <extracomment>%1 is the talk&apos;s title, %2 the next talk&apos;s; the wide spaces keep them apart.</extracomment>
        <translation>%1    Next: %2</translation>
    </message>
    <message>
        <source>次：%1</source>
        <extracomment>%1 is the next talk&apos;s title.</extracomment>
        <translation>Next: %1</translation>
    </message>
    <message>
        <source>記録を書き込めません：%1（未保存 %2 件）</source>
        <extracomment>%1 is the record&apos;s file name, %2 how many of its rows wait to be written.</extracomment>
        <translation>Record not saved: %1 (%2 unsaved)</translation>
    </message>
    <message>
        <source>スピーカー表示 - ケルナ</source>
        <translation>Speaker&apos;s display - Kelna</translation>
    </message>
    <message>
        <source>残り時間の割合</source>
        <translation>Share of the time left</translation>
    </message>
    <message>
        <source>司会者から講演者へのメッセージ</source>
        <translation>Message from the chair to the speaker</translation>
    </message>
    <message>
        <source>メッセージなし</source>
        <translation>No message</translation>
    </message>
    <message>
        <source>メッセージ：%1</source>
        <extracomment>What a screen reader reads for the chair&apos;s message; %1 is the message.</extracomment>
        <translation>Message: %1</translation>
    </message>
</context>
<context>
    <name>Heading</name>
    <message>
        <source>講演時間</source>
        <translation>Talk length</translation>
    </message>
    <message>
        <source>講演残り時間</source>
        <translation>Time left</translation>
    </message>
    <message>
        <source>講演残り時間 - 中断中</source>
        <translation>Time left - paused</translation>
    </message>
    <message>
        <source>超過時間</source>
        <translation>Overtime</translation>
    </message>
    <message>
        <source>超過時間 - 中断中</source>
        <translation>Overtime - paused</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>あと1分です</source>
        <translation>One minute left</translation>
    </message>
    <message>
        <source>まとめてください</source>
        <translation>Please wrap up</translation>
    </message>
    <message>
        <source>時間です</source>
        <translation>Time&apos;s up</translation>
    </message>
    <message>
        <source>質疑応答に移ってください</source>
        <translation>Please move on to questions</translation>
    </message>
</context>
<context>
    <name>Page</name>
    <message>
        <source>ケルナ</source>
        <translation>Kelna</translation>
    </message>
    <message>
        <source>時計に接続しています…</source>
        <translation>Connecting to the clock…</translation>
    </message>
    <message>
        <source>時計から応答がありません</source>
        <translation>No answer from the clock</translation>
    </message>
    <message>
        <source>いまの残り時間はわかりません。再接続しています…</source>
        <translation>The time left is not known now. Reconnecting…</translation>
    </message>
    <message>
        <source>次: </source>
        <extracomment>Before the next talk&apos;s title.</extracomment>
        <translation>Next: </translation>
    </message>
</context>
<context>
    <name>Units</name>
    <message>
        <source>分</source>
        <extracomment>Of the large digits, as in &quot;9 分 59 秒&quot;; a longer word is drawn smaller.</extracomment>
        <translation>min</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>sec</translation>
    </message>
</context>
</TS>
